#pragma once
// Conversions between wide text (the platform's form: command line, environment, file names)
// and byte text in UTF-8, code page 1251 and the system's ANSI code page. Text inside the
// system is UTF-8. None raises for bad input: invalid or unmappable characters are replaced,
// and an empty input or a refused conversion gives an empty result. The pointer forms raise
// std::logic_error for a null pointer.

#include <string>

namespace tarvel::helpers {

std::string wideToUtf8(const wchar_t* text);
std::string wstringToUtf8(const std::wstring& text);
std::wstring utf8ToWide(const std::string& text);

std::string wstringToMultiByte(const std::wstring& text, int codePage);
std::string wideToMultiByte(const wchar_t* text, int codePage);
std::wstring multiByteToWstring(const std::string& text, int codePage);
std::wstring multiByteToWide(const char* text, int codePage);

std::string wstringToCp1251(const std::wstring& text);
std::wstring cp1251ToWide(const std::string& text);
std::string utf8ToCp1251(const std::string& text);
std::string cp1251ToUtf8(const std::string& text);

std::string wstringToAnsi(const std::wstring& text);
std::wstring ansiToWide(const std::string& text);
std::string utf8ToAnsi(const std::string& text);
std::string ansiToUtf8(const std::string& text);

}  // namespace tarvel::helpers
