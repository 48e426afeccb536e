// DocumentKinds: the one table that maps the programmatic identifiers of the document
// commands onto LibreOffice document kinds: the factory that makes a new document, the
// filters of the open dialog (the classic one first, then today's formats of the same kind)
// and whether the kind opens as a slide show. Constant data; any thread.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace documents {

enum class Kind { presentation, text, spreadsheet, drawing, chart };

struct KindInfo {
    std::string_view progId;
    Kind kind;
    std::string_view factoryUrl;     // LibreOffice's new-document URL
    std::string_view classicFilter;  // "Name (*.a;*.b)|*.a;*.b||"
    std::string_view currentFilter;  // same shape, formats of today
};

// Every identifier the commands use; "Excel.Chart" and "MSGraph.Chart" both make or open a
// spreadsheet with a chart.
std::span<const KindInfo> kindTable();
// None for an identifier that no server is registered for.
std::optional<KindInfo> kindFor(std::string_view progId);

// The file patterns of a filter text ("Word Files (*.doc)|*.doc||" -> "*.doc").
std::string_view filterPatterns(std::string_view filter);
std::string_view filterName(std::string_view filter);

}  // namespace documents
