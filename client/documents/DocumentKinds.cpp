/*
 * Holds a constant table of document kinds keyed by programmatic identifier and looks entries up
 * by exact match. Two helpers split a filter text of the shape "Name|patterns||" into its display
 * name and its pattern list. Lookups scan the seven entries in order, so the first matching
 * identifier wins.
 */
#include "client/documents/DocumentKinds.h"

#include <array>

namespace documents {

namespace {

// The open commands' own filters come first; the second entry holds the formats users hold
// today beside them.
constexpr std::array kTable{
    KindInfo{"PowerPoint.Show", Kind::presentation, "private:factory/simpress",
             "PowerPoint Files (*.ppt;*.pps)|*.ppt;*.pps||",
             "Presentations (*.pptx;*.ppsx;*.odp)|*.pptx;*.ppsx;*.odp||"},
    KindInfo{"Visio.Drawing", Kind::drawing, "private:factory/sdraw", "Visio Files (*.vsd)|*.vsd||",
             "Drawings (*.vsdx;*.odg)|*.vsdx;*.odg||"},
    KindInfo{"Word.Document", Kind::text, "private:factory/swriter", "Word Files (*.doc)|*.doc||",
             "Text Documents (*.docx;*.odt;*.rtf)|*.docx;*.odt;*.rtf||"},
    KindInfo{"Excel.sheet", Kind::spreadsheet, "private:factory/scalc", "Excel Files (*.xls)|*.xls||",
             "Spreadsheets (*.xlsx;*.ods;*.csv)|*.xlsx;*.ods;*.csv||"},
    KindInfo{"Excel.Chart", Kind::chart, "private:factory/scalc", "Chart Files (*.xlc)|*.xlc||",
             "Spreadsheets with Charts (*.xlsx;*.ods)|*.xlsx;*.ods||"},
    KindInfo{"MSGraph.Chart", Kind::chart, "private:factory/scalc", "Chart Files (*.xlc)|*.xlc||",
             "Spreadsheets with Charts (*.xlsx;*.ods)|*.xlsx;*.ods||"},
    KindInfo{"Paint.Picture", Kind::drawing, "private:factory/sdraw", "Paint Files (*.bmp)|*.bmp||",
             "Pictures (*.png;*.jpg;*.gif)|*.png;*.jpg;*.gif||"},
};

}  // namespace

// The span views the static array, so it stays valid for the whole program.
std::span<const KindInfo> kindTable() { return kTable; }

std::optional<KindInfo> kindFor(std::string_view progId) {
    // Comparison is exact and case-sensitive: "Excel.sheet" matches but "Excel.Sheet" does not.
    // The entry is returned by copy, and its views still point into static strings.
    for (const KindInfo& k : kTable)
        if (k.progId == progId) return k;
    return std::nullopt;
}

// Everything before the first '|', or the whole text when there is none: "Pictures
// (*.png;*.jpg)|*.png;*.jpg||" gives "Pictures (*.png;*.jpg)".
std::string_view filterName(std::string_view filter) { return filter.substr(0, filter.find('|')); }

std::string_view filterPatterns(std::string_view filter) {
    const auto bar = filter.find('|');
    // No bar means no patterns, so the result is an empty view.
    if (bar == std::string_view::npos) return {};
    const auto rest = filter.substr(bar + 1);
    // The text between the first and second bar, for example "*.png;*.jpg"; when there is no
    // second bar, the rest of the text.
    return rest.substr(0, rest.find('|'));
}

}  // namespace documents
