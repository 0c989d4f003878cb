/*
 * Checks that escapeForLog writes control bytes (NUL, tab, CR, LF, ESC, BEL, DEL) as \xHH with
 * uppercase hex and doubles each backslash, while printable ASCII and UTF-8 bytes pass through
 * unchanged.
 */
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "web/RequestLog.h"

namespace {

TEST(RequestLog, ControlCharactersAndBackslashesAreEscaped) {
    // The NUL case is built with an explicit length of 7, since a plain literal would end at its
    // zero byte.
    const std::pair<std::string, std::string> cases[] = {
        {"localhost:8000", "localhost:8000"},
        {"\x1b[31mred\x07", "\\x1B[31mred\\x07"},
        {"\x1b]0;title\x07\x7f", "\\x1B]0;title\\x07\\x7F"},
        {std::string("a\0b\tc\r\n", 7), "a\\x00b\\x09c\\x0D\\x0A"},
        {"evil\\x1b.test", "evil\\\\x1b.test"},  // typed as text: told apart from an escape
        {"\xc3\xa4 UTF-8 stays", "\xc3\xa4 UTF-8 stays"},
        {"", ""},
    };
    for (const auto& [raw, logged] : cases) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(tarvel::web_server::escapeForLog(raw), logged);
    }
}

}  // namespace
