#pragma once
// The crash-safe replacement of a file's content, for the two ways a file is named here: by a
// path as the user gave it, and by the path of a folder reached without following links, below
// which a link must never be written through.

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace tarvel::platform::windows {

/// Replaces the content of the file at `path` as replaceFileContent says, the temporary file at
/// the full paths `temporaryName` gives. `noFollow`: the existing file is opened as itself (a
/// link or junction not followed) and refused (too_many_symbolic_link_levels) when it is one, or
/// when it lies elsewhere than `path` (a link the system resolves without saying so, as wine does
/// with a Linux link); `path` is then a final path ("\\?\C:\...").
std::error_code replaceContent(const std::wstring& path, std::string_view bytes,
                               const std::function<std::wstring()>& temporaryName, bool noFollow);

/// Whether the object opened is no link and lies at the final path `path` (letter case aside).
bool liesAt(HANDLE opened, const BY_HANDLE_FILE_INFORMATION& information, const std::wstring& path);

}  // namespace tarvel::platform::windows
