#pragma once
// Base64 after RFC 4648: the standard alphabet with "=" padding, or the URL alphabet with "."
// padding. The decoder takes either alphabet and either padding, and missing padding.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvel::helpers {

/// Encodes without line breaks; `url` picks the URL alphabet and "." padding.
std::string base64Encode(const unsigned char* data, std::size_t length, bool url);
std::string base64Encode(const std::string& bytes, bool url);
std::string base64Encode(std::string_view bytes, bool url);

/// Standard alphabet with a line feed after every 64 characters.
std::string base64EncodePem(const std::string& bytes);
std::string base64EncodePem(std::string_view bytes);
/// Standard alphabet with a line feed after every 76 characters.
std::string base64EncodeMime(const std::string& bytes);
std::string base64EncodeMime(std::string_view bytes);

/// Decodes the text; with `removeLineBreaks` line feeds are dropped first (carriage returns are
/// not). Raises std::runtime_error "Input is not valid base64-encoded data." for a character
/// outside both alphabets where a value is needed, std::out_of_range for a last group of one
/// character.
std::string base64Decode(const std::string& text, bool removeLineBreaks);
std::string base64Decode(std::string_view text, bool removeLineBreaks);

}  // namespace tarvel::helpers
