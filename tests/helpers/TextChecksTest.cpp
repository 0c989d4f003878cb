/*
 * Tests the text helpers: trimming of ASCII white space, strict decimal parsing into int,
 * predicates for the shape of a number, UTF-8 validation, the value of one digit in a base, and
 * flattening JSON into "path: value" lines. Most tests walk a table of cases, and SCOPED_TRACE
 * names the input of any case that fails.
 */
#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "helpers/TextChecks.h"

namespace {

using namespace tarvel::helpers;

TEST(TextChecks, Trim) {
    // All six ASCII white-space characters are stripped, so text made only of them trims to empty.
    EXPECT_EQ(trim(" \t\r\n\v\f"), "");
    // Only the ends are trimmed; blanks and tabs inside the text stay.
    EXPECT_EQ(trim("  a b\t c \n"), "a b\t c");
    EXPECT_EQ(rtrim("  a  "), "  a");
    EXPECT_EQ(ltrim("  a  "), "a  ");
    EXPECT_EQ(trim("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // no-break space is not [[:space:]]
    EXPECT_EQ(trim(""), "");
}

TEST(TextChecks, TrimOfALongRunOfBlanks) {
    const std::string blanks(100000, ' ');
    EXPECT_EQ(trim(blanks), "");
    // 100000 blanks on each side around one 'x' leave just "x".
    EXPECT_EQ(trim(blanks + "x" + blanks), "x");
}

// toInt takes only an optional '-' followed by digits, and the result must fit int: '+', blanks, a
// point, letters and anything beyond INT_MIN..INT_MAX are refused.
TEST(TextChecks, ToInt) {
    const struct {
        const char* text;
        bool ok;
        int value;
    } cases[] = {
        {"0", true, 0},
        {"-0", true, 0},
        {"007", true, 7},
        {"8000", true, 8000},
        {"2147483647", true, INT_MAX},
        {"-2147483648", true, INT_MIN},
        {"", false, 0},
        {"-", false, 0},
        {"+1", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"1.5", false, 0},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"4294967296", false, 0},
        {"99999999999999999999", false, 0},
        {"12a", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Preset to a value no case expects, so a success that never wrote the result would show
        // as a mismatch; after a failure the value is not checked.
        int value = 12345;
        EXPECT_EQ(toInt(c.text, value), c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
}

// The "Number" checks allow a sign, a fraction and an exponent; the "Integer" checks allow only a
// sign and digits; the "unsigned" ones refuse '-' but still take '+'. A point or an 'e' must be
// followed by digits ("1." and "1e" fail), while ".5" is accepted.
TEST(TextChecks, NumberChecks) {
    const struct {
        const char* text;
        bool unsignedNumber, number, unsignedInteger, integer;
    } cases[] = {
        {"7", true, true, true, true},
        {"+7", true, true, true, true},
        {"-7", false, true, false, true},
        {"7.0", true, true, false, false},
        {".5", true, true, false, false},
        {"+1e-3", true, true, false, false},
        {"-2.5E+10", false, true, false, false},
        {"1.", false, false, false, false},
        {"1e", false, false, false, false},
        {".", false, false, false, false},
        {"", false, false, false, false},
        {"+", false, false, false, false},
        {" 1", false, false, false, false},
        {"1 ", false, false, false, false},
        {"0x10", false, false, false, false},
        {"--1", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isUnsignedNumber(c.text), c.unsignedNumber);
        EXPECT_EQ(isNumber(c.text), c.number);
        EXPECT_EQ(isUnsignedInteger(c.text), c.unsignedInteger);
        EXPECT_EQ(isInteger(c.text), c.integer);
    }
}

// Valid UTF-8 here means shortest-form sequences of code points up to U+10FFFF, excluding
// surrogates; the NUL case is built with an explicit length of 3 so that the byte after the NUL is
// kept.
TEST(TextChecks, IsValidUtf8) {
    const struct {
        const char* name;
        std::string text;
        bool valid;
    } cases[] = {
        {"empty", "", true},
        {"ascii", "C:/Data/Server", true},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {"highest code point", "\xF4\x8F\xBF\xBF", true},
        {"NUL is a character", std::string("a\0b", 3), true},
        {"stray continuation", "\x80", false},
        {"invalid bytes", "\xFF\xFE", false},
        {"cut short", "ok\xC3", false},
        {"cut short in four", "\xF0\x9F\x98", false},
        {"missing continuation", "\xC3x", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isValidUtf8(c.text), c.valid);
    }
}

TEST(TextChecks, CharToInt) {
    // Base 8 takes only '0' to '7', so '8' gives -1.
    EXPECT_EQ(charToInt('7', 8), 7);
    EXPECT_EQ(charToInt('8', 8), -1);
    // Hex letters are accepted in either case.
    EXPECT_EQ(charToInt('f', 16), 15);
    EXPECT_EQ(charToInt('F', 16), 15);
    EXPECT_EQ(charToInt('g', 16), -1);
    EXPECT_EQ(charToInt('9', 10), 9);
    EXPECT_EQ(charToInt('a', 10), -1);
    EXPECT_EQ(charToInt('a', 2), -1);  // any other base reads as decimal
    EXPECT_EQ(charToInt('5', 2), 5);
    // Any character that is not a digit in the base gives -1.
    EXPECT_EQ(charToInt(' ', 16), -1);
}

TEST(TextChecks, JsonToText) {
    // Keys come out in sorted order, with "a" before "b"; nested keys are joined by ", ", array
    // items show their index in brackets, and strings keep their quotes; the empty object "e" adds
    // no line.
    const auto value = nlohmann::json::parse(R"({"b": {"x": [1, "two", null]}, "a": true, "e": {}, "n": null})");
    EXPECT_EQ(jsonToText(value),
              "a: true\n"
              "b, x[0]: 1\n"
              "b, x[1]: \"two\"\n"
              "b, x[2]: null\n"
              "n: null\n");
    // A scalar at the top has an empty path, so its line starts with ": ".
    EXPECT_EQ(jsonToText(nlohmann::json(2.5)), ": 2.5\n");
    // An empty array yields no lines at all.
    EXPECT_EQ(jsonToText(nlohmann::json::array()), "");
}

}  // namespace
