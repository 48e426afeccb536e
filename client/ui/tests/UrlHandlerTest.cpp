/*
 * Checks that the desktop entry's Exec line quotes the program path only when it has a space,
 * quote, dollar, backquote or backslash, escapes those inside quotes, doubles any %, and registers
 * the marivolte URL scheme.
 */
#include <gtest/gtest.h>

#include <string>

#include "client/ui/UrlHandler.h"

namespace {

std::string execLine(const std::string& entry) {
    const auto at = entry.find("\nExec=");
    // Skips the six characters of "\nExec=" and stops at that line's newline, so "\nExec=/p %u\n"
    // gives "/p %u".
    return entry.substr(at + 6, entry.find('\n', at + 1) - at - 6);
}

}  // namespace

TEST(UrlHandlerDesktopEntry, TheProgramPathIsQuotedOnlyWhenItMustBe) {
    struct Case {
        const char* program;
        const char* exec;
    };
    const Case cases[] = {
        {"/opt/marivolte/bin/Marivolte", "/opt/marivolte/bin/Marivolte %u"},
        {"/home/ann/My Apps/Marivolte", "\"/home/ann/My Apps/Marivolte\" %u"},
        // In the file a quoted argument's \" \` \$ and \\ are themselves escaped once more.
        {"/a\"b/$x/`y`/Marivolte", "\"/a\\\\\"b/\\\\$x/\\\\`y\\\\`/Marivolte\" %u"},
        {"/a\\b/Marivolte", "\"/a\\\\\\\\b/Marivolte\" %u"},
        {"/100%/Marivolte", "\"/100%%/Marivolte\" %u"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(execLine(ui::desktopEntry(c.program)), c.exec);
    }
    EXPECT_NE(ui::desktopEntry("/p").find("\nMimeType=x-scheme-handler/marivolte;\n"), std::string::npos);
}
