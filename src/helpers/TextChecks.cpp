/*
 * Scans text by hand, one index at a time, to trim it, check number shapes, read ints, validate
 * UTF-8 and value digits, and flattens JSON into sorted path lines. The number checks share digits
 * and skipSign, which move a position passed by reference. Each check then accepts only when that
 * position has reached the end of the text. jsonToText starts the recursive jsonToLines from an
 * empty path, then sorts and joins the lines.
 */
#include "helpers/TextChecks.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

namespace tarvel::helpers {
namespace {

// The [[:space:]] class of the "C" locale. A loop rather than std::regex: the regex recursion
// overflows the stack on some 30,000 blanks in a row, and client-written text reaches here.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Matches [0-9]+ from `pos`; false when there is no digit.
bool digits(const std::string& text, std::size_t& pos) {
    // On return, pos rests on the first non-digit, so the caller carries on from there.
    const std::size_t start = pos;
    while (pos < text.size() && isDigit(text[pos])) ++pos;
    return pos > start;
}

// At most one sign character is taken, so "+-1" stops at the '-'.
void skipSign(const std::string& text, std::string_view signs, std::size_t& pos) {
    if (pos < text.size() && signs.find(text[pos]) != std::string_view::npos) ++pos;
}

// Matches the whole text against <sign>[0-9]*\.?[0-9]+([eE][-+]?[0-9]+)? where the sign
// characters allowed are `signs`.
bool isDecimal(const std::string& text, const char* signs) {
    std::size_t pos = 0;
    skipSign(text, signs, pos);
    // The integer part may be empty when a fraction follows: ".5" passes, while "5." fails because
    // the '.' must be followed by a digit.
    const bool integerPart = digits(text, pos);
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        if (!digits(text, pos)) return false;
    } else if (!integerPart) {
        return false;
    }
    // An exponent needs at least one digit: "1e" and "1e+" fail, "1e+3" passes.
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) ++pos;
        if (!digits(text, pos)) return false;
    }
    // Anything left over fails the whole text, for example "1.5x".
    return pos == text.size();
}

bool isWholeInteger(const std::string& text, const char* signs) {
    std::size_t pos = 0;
    skipSign(text, signs, pos);
    return digits(text, pos) && pos == text.size();
}

}  // namespace

std::string rtrim(const std::string& text) {
    // base() of the reverse iterator points one past the last non-blank character; text made only
    // of blanks gives begin(), and so an empty string.
    const auto end = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
    return std::string(text.begin(), end);
}

std::string ltrim(const std::string& text) {
    return std::string(std::find_if_not(text.begin(), text.end(), isSpace), text.end());
}

std::string trim(const std::string& text) { return ltrim(rtrim(text)); }

bool toInt(const std::string& text, int& value) {
    if (text.empty()) return false;
    std::size_t pos = 0;
    const bool negative = text[0] == '-';
    if (negative) ++pos;
    const std::size_t firstDigit = pos;
    std::uint64_t accumulator = 0;
    for (; pos < text.size() && isDigit(text[pos]); ++pos) {
        accumulator = accumulator * 10 + static_cast<std::uint64_t>(text[pos] - '0');
        // Stopping above the uint32 maximum keeps the uint64 from overflowing on long digit runs,
        // since one more step stays below about 4.3e10.
        if (accumulator > std::numeric_limits<std::uint32_t>::max()) return false;
    }
    // An empty text or a lone "-" has no digits.
    if (pos == firstDigit) return false;
    // The int64 range lets "-2147483648" (accumulator 2147483648) reach INT_MIN, while
    // "2147483648" is refused as above INT_MAX.
    const std::int64_t signedValue = negative ? -static_cast<std::int64_t>(accumulator)
                                              : static_cast<std::int64_t>(accumulator);
    if (signedValue < std::numeric_limits<int>::min() || signedValue > std::numeric_limits<int>::max()) {
        return false;
    }
    // value is set before the check for trailing text, so "12x" stores 12 and still returns false.
    value = static_cast<int>(signedValue);
    return pos == text.size();
}

bool isUnsignedNumber(const std::string& text) { return isDecimal(text, "+"); }
bool isNumber(const std::string& text) { return isDecimal(text, "-+"); }
bool isUnsignedInteger(const std::string& text) { return isWholeInteger(text, "+"); }
bool isInteger(const std::string& text) { return isWholeInteger(text, "+-"); }

bool isValidUtf8(const std::string& text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto lead = static_cast<unsigned char>(text[pos]);
        if (lead < 0x80) {
            ++pos;
            continue;
        }
        std::size_t length = 0;
        // The first continuation byte's range is what rules out overlongs, surrogates and
        // code points above U+10FFFF.
        unsigned char low = 0x80, high = 0xBF;
        // The leads C0, C1 and F5 to FF fall through to false, because they could only start
        // overlong forms or code points above U+10FFFF.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // A sequence cut off at the end of the text is refused.
        if (text.size() - pos < length) return false;
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[pos + i]);
            if (next < low || next > high) return false;
            // Only the first continuation byte uses the narrowed range. For example ED A0 80 (a
            // surrogate) fails because A0 is above 9F.
            low = 0x80;
            high = 0xBF;
        }
        pos += length;
    }
    return true;
}

int charToInt(char c, int base) {
    int value = -1;
    if (isDigit(c)) {
        value = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        value = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        value = c - 'A' + 10;
    }
    // A value must be below the base: '8' in base 8 gives -1, and 'a' in base 10 (value 10) gives
    // -1.
    const int limit = (base == 8 || base == 16) ? base : 10;
    return value < limit ? value : -1;
}

void jsonToLines(const nlohmann::json& value, const std::string& path, std::vector<std::string>& lines) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            lines.push_back(path + ": null");
            break;
        case nlohmann::json::value_t::string:
        case nlohmann::json::value_t::boolean:
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            // dump writes strings quoted and escaped, so a string leaf reads name: "text".
            lines.push_back(path + ": " + value.dump());
            break;
        case nlohmann::json::value_t::object:
            for (auto it = value.begin(); it != value.end(); ++it) {
                // Keys at the top are not prefixed; deeper keys join with ", ", so {"a":{"b":[1]}}
                // gives "a, b[0]: 1". A top-level array gives "[0]: ...".
                jsonToLines(it.value(), path.empty() ? it.key() : path + ", " + it.key(), lines);
            }
            break;
        case nlohmann::json::value_t::array:
            for (std::size_t i = 0; i < value.size(); ++i) {
                jsonToLines(value[i], path + "[" + std::to_string(i) + "]", lines);
            }
            break;
        case nlohmann::json::value_t::binary:
        case nlohmann::json::value_t::discarded:
            break;
    }
}

std::string jsonToText(const nlohmann::json& value) {
    std::vector<std::string> lines;
    jsonToLines(value, "", lines);
    // The sort is bytewise, not numeric, so "a[10]" comes before "a[2]".
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

}  // namespace tarvel::helpers
