/*
 * Converts text between wide strings and byte strings in a chosen code page by handing each call
 * to the platform codec; the named forms fix the code page to UTF-8, 1251 or ANSI, and
 * byte-to-byte conversions pass through a wide string in two steps.
 */
#include "helpers/TextConversions.h"

#include "platform/TextCodec.h"

namespace tarvel::helpers {

using platform::kCodePage1251;
using platform::kCodePageAnsi;
using platform::kCodePageUtf8;

// std::string and std::wstring raise std::logic_error for a null pointer.
std::string wideToMultiByte(const wchar_t* text, int codePage) {
    // The pointer is copied up to its terminating null into a string, so the conversion then takes
    // the same path as the string forms.
    return wstringToMultiByte(std::wstring(text), codePage);
}
std::wstring multiByteToWide(const char* text, int codePage) {
    return multiByteToWstring(std::string(text), codePage);
}
std::string wstringToMultiByte(const std::wstring& text, int codePage) {
    return platform::wideToMultiByte(text, codePage);
}
std::wstring multiByteToWstring(const std::string& text, int codePage) {
    return platform::multiByteToWide(text, codePage);
}

std::string wideToUtf8(const wchar_t* text) { return wideToMultiByte(text, kCodePageUtf8); }
std::string wstringToUtf8(const std::wstring& text) { return wstringToMultiByte(text, kCodePageUtf8); }
std::wstring utf8ToWide(const std::string& text) { return multiByteToWstring(text, kCodePageUtf8); }

std::string wstringToCp1251(const std::wstring& text) { return wstringToMultiByte(text, kCodePage1251); }
std::wstring cp1251ToWide(const std::string& text) { return multiByteToWstring(text, kCodePage1251); }
// Decodes UTF-8 to wide text first, then encodes that in 1251; the ANSI pair below works in the
// same two steps.
std::string utf8ToCp1251(const std::string& text) { return wstringToCp1251(utf8ToWide(text)); }
std::string cp1251ToUtf8(const std::string& text) { return wstringToUtf8(cp1251ToWide(text)); }

std::string wstringToAnsi(const std::wstring& text) { return wstringToMultiByte(text, kCodePageAnsi); }
std::wstring ansiToWide(const std::string& text) { return multiByteToWstring(text, kCodePageAnsi); }
std::string utf8ToAnsi(const std::string& text) { return wstringToAnsi(utf8ToWide(text)); }
std::string ansiToUtf8(const std::string& text) { return wstringToUtf8(ansiToWide(text)); }

}  // namespace tarvel::helpers
