#pragma once
// Trimming, number checks and readers, and the flattening of a JSON value into text lines.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarvel::helpers {

/// Removes trailing whitespace (blank, tab, line feed, vertical tab, form feed, carriage return).
std::string rtrim(const std::string& text);
/// Removes leading whitespace.
std::string ltrim(const std::string& text);
/// ltrim of rtrim; whitespace inside the text stays.
std::string trim(const std::string& text);

/// Reads the whole text as a decimal int: an optional '-' (no '+'), digits, nothing after them.
/// False for anything else or a value outside int; `value` is then not to be used.
bool toInt(const std::string& text, int& value);

/// Whole text is [+]?[0-9]*\.?[0-9]+([eE][-+]?[0-9]+)?
bool isUnsignedNumber(const std::string& text);
/// Whole text is [-+]?[0-9]*\.?[0-9]+([eE][-+]?[0-9]+)?
bool isNumber(const std::string& text);
/// Whole text is [+]?[0-9]+
bool isUnsignedInteger(const std::string& text);
/// Whole text is [+-]?[0-9]+
bool isInteger(const std::string& text);

/// True when the text is well-formed UTF-8: no stray or missing continuation bytes, no overlong
/// forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const std::string& text);

/// Value of one digit of base 8 or 16 (letters in either case), or of base 10 for any other
/// base; -1 when the character is no digit of that base.
int charToInt(char c, int base);

/// Appends one "path: value" line per leaf of the value ("a, b[0]: 1"); null leaves read
/// "path: null"; empty objects and arrays, binary and discarded values append nothing.
void jsonToLines(const nlohmann::json& value, const std::string& path, std::vector<std::string>& lines);
/// The lines of jsonToLines from an empty path, sorted bytewise, each ended by "\n".
std::string jsonToText(const nlohmann::json& value);

}  // namespace tarvel::helpers
