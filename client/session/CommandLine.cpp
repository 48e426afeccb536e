#include "client/session/CommandLine.h"

namespace session {

LaunchSettings parseCommandLine(std::u16string_view text) {
    LaunchSettings s;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find(u';', pos);
        if (end == std::u16string_view::npos) end = text.size();
        const std::u16string_view token = text.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t eq = token.find(u'=');
        if (eq == std::u16string_view::npos) continue;
        const std::u16string_view key = token.substr(0, eq);
        std::u16string value(token.substr(eq + 1));
        if (key == u"server") s.server = std::move(value);
        else if (key == u"cname") s.cname = std::move(value);
        else if (key == u"csid") s.csid = std::move(value);
        else if (key == u"uname") s.uname = std::move(value);
        else if (key == u"connection") s.connection = std::move(value);
    }
    return s;
}

bool isSystemProxyMode(std::u16string_view connection) { return connection == u"proxy"; }

}  // namespace session
