#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "helpers/TextConversions.h"

namespace {

using namespace tarvel::helpers;

TEST(TextConversions, Utf8AndWide) {
    const std::string utf8 = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // A, e-acute, euro, emoji
    const std::wstring wide = L"A\u00E9\u20AC\U0001F600";
    EXPECT_EQ(utf8ToWide(utf8), wide);
    EXPECT_EQ(wstringToUtf8(wide), utf8);
    EXPECT_EQ(wideToUtf8(wide.c_str()), utf8);
    EXPECT_EQ(wideToUtf8(L""), "");
    EXPECT_EQ(utf8ToWide(""), L"");
    EXPECT_THROW((void)wideToUtf8(nullptr), std::logic_error);
    EXPECT_THROW((void)multiByteToWide(nullptr, 65001), std::logic_error);
}

TEST(TextConversions, InvalidUtf8BecomesReplacementCharacters) {
    const struct {
        std::string bytes;
        std::wstring wide;
    } cases[] = {
        {"a\xFF" "b", L"a\uFFFDb"},
        {"a\x80", L"a\uFFFD"},
        {"\xC3", L"\uFFFD"},               // truncated sequence
        {"\xC3" "a", L"\uFFFDa"},          // the next good character is kept
        {"\xC0\xAF", L"\uFFFD\uFFFD"},     // overlong
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},  // surrogate
        {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xE2\x82", L"\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(utf8ToWide(c.bytes), c.wide);
    }
    // Wide text that is no Unicode scalar value is replaced on the way out as well.
    EXPECT_EQ(wstringToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(wstringToUtf8(std::wstring(1, static_cast<wchar_t>(0x110000))), "\xEF\xBF\xBD");
}

TEST(TextConversions, Cp1251) {
    const std::string utf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 1";  // "Привет 1"
    const std::string cp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2 1";
    EXPECT_EQ(utf8ToCp1251(utf8), cp1251);
    EXPECT_EQ(cp1251ToUtf8(cp1251), utf8);
    EXPECT_EQ(cp1251ToWide(cp1251), L"\u041F\u0440\u0438\u0432\u0435\u0442 1");
    // A character code page 1251 cannot hold is replaced, not refused.
    EXPECT_EQ(wstringToCp1251(L"a\u4E2Db"), "a?b");
    EXPECT_EQ(utf8ToCp1251(""), "");
}

TEST(TextConversions, AnsiIsUtf8AndUnknownCodePagesGiveNothing) {
    const std::string utf8 = "\xC3\xA9t\xC3\xA9";
    EXPECT_EQ(ansiToUtf8(utf8), utf8);
    EXPECT_EQ(utf8ToAnsi(utf8), utf8);
    EXPECT_EQ(ansiToWide(utf8), L"\u00E9t\u00E9");
    EXPECT_EQ(wstringToMultiByte(L"x", 424242), "");
    EXPECT_EQ(multiByteToWstring("x", 424242), L"");
}

}  // namespace
