#pragma once
// Conversions between wide text and byte text in a numbered code page.

#include <string>
#include <string_view>

namespace tarvel::platform {

inline constexpr int kCodePageAnsi = 0;      ///< the system's active code page
inline constexpr int kCodePageUtf8 = 65001;
inline constexpr int kCodePage1251 = 1251;   ///< Cyrillic

/// Wide text to bytes of the code page. Characters that are invalid or have no mapping are
/// replaced, never reported; an empty text or an unknown code page gives an empty result.
std::string wideToMultiByte(std::wstring_view text, int codePage);

/// Bytes of the code page to wide text, with the same replacement rule.
std::wstring multiByteToWide(std::string_view text, int codePage);

}  // namespace tarvel::platform
