#include "platform/TextCodec.h"

#include <windows.h>

#include <climits>

namespace tarvel::platform {

// No flags: the system replaces what is invalid or has no mapping. One call measures, one
// converts; a text too long for the system's int length is refused like an unknown code page.

std::string wideToMultiByte(std::wstring_view text, int codePage) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int length = static_cast<int>(text.size());
    const int size = ::WideCharToMultiByte(static_cast<UINT>(codePage), 0, text.data(), length, nullptr, 0,
                                           nullptr, nullptr);
    if (size <= 0) return {};
    std::string result(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(static_cast<UINT>(codePage), 0, text.data(), length, result.data(), size, nullptr,
                          nullptr);
    return result;
}

std::wstring multiByteToWide(std::string_view text, int codePage) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int length = static_cast<int>(text.size());
    const int size = ::MultiByteToWideChar(static_cast<UINT>(codePage), 0, text.data(), length, nullptr, 0);
    if (size <= 0) return {};
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(static_cast<UINT>(codePage), 0, text.data(), length, result.data(), size);
    return result;
}

}  // namespace tarvel::platform
