#ifdef _WIN32
#include <windows.h>
#endif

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

// How many replacement characters an ill-formed sequence becomes is the platform's: Linux takes
// the Unicode standard's maximal subparts; Windows (and wine) may give fewer. Either way the
// bad bytes become replacement characters and the good characters around them stay.
TEST(TextConversions, InvalidUtf8BecomesReplacementCharacters) {
    const struct {
        std::string bytes;
        std::wstring wide;
        bool countIsThePlatforms;
    } cases[] = {
        {"a\xFF" "b", L"a\uFFFDb", false},
        {"a\x80", L"a\uFFFD", false},
        {"\xC3", L"\uFFFD", false},               // truncated sequence
        {"\xC3" "a", L"\uFFFDa", false},          // the next good character is kept
        {"\xC0\xAF", L"\uFFFD\uFFFD", true},     // overlong
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD", true},  // surrogate
        {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD", true},  // above U+10FFFF
        {"\xE2\x82", L"\uFFFD", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
#ifdef _WIN32
        if (c.countIsThePlatforms) {
            const auto wide = utf8ToWide(c.bytes);
            EXPECT_FALSE(wide.empty());
            EXPECT_EQ(wide.find_first_not_of(L'\uFFFD'), std::wstring::npos);
            continue;
        }
#endif
        EXPECT_EQ(utf8ToWide(c.bytes), c.wide);
    }
    // Wide text that is no Unicode scalar value is replaced on the way out as well.
    EXPECT_EQ(wstringToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
    if constexpr (sizeof(wchar_t) > 2) {  // UTF-16 has no unit above U+FFFF
        EXPECT_EQ(wstringToUtf8(std::wstring(1, static_cast<wchar_t>(0x110000))), "\xEF\xBF\xBD");
    }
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

TEST(TextConversions, UnknownCodePagesGiveNothing) {
    EXPECT_EQ(wstringToMultiByte(L"x", 424242), "");
    EXPECT_EQ(multiByteToWstring("x", 424242), L"");
}

TEST(TextConversions, AnsiIsUtf8OnLinux) {
#ifdef _WIN32
    GTEST_SKIP() << "Linux only: Windows has an ANSI code page of its own (AnsiIsCodePage1252)";
#else
    const std::string utf8 = "\xC3\xA9t\xC3\xA9";
    EXPECT_EQ(ansiToUtf8(utf8), utf8);
    EXPECT_EQ(utf8ToAnsi(utf8), utf8);
    EXPECT_EQ(ansiToWide(utf8), L"\u00E9t\u00E9");
#endif
}

// The ANSI code page of a western Windows, and wine's.
TEST(TextConversions, AnsiIsCodePage1252) {
#ifndef _WIN32
    GTEST_SKIP() << "Windows only (Linux: AnsiIsUtf8OnLinux)";
#else
    if (::GetACP() != 1252) GTEST_SKIP() << "the system's ANSI code page is " << ::GetACP();
    const std::string utf8 = "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC";  // "été €"
    const std::string ansi = "\xE9t\xE9 \x80";
    EXPECT_EQ(utf8ToAnsi(utf8), ansi);
    EXPECT_EQ(ansiToUtf8(ansi), utf8);
    EXPECT_EQ(ansiToWide(ansi), L"\u00E9t\u00E9 \u20AC");
    EXPECT_EQ(wstringToAnsi(L"a\u4E2Db"), "a?b");  // no such character in 1252
#endif
}

}  // namespace
