#pragma once
// The steps of a crash-safe replacement of a file's content within one folder, for the two ways
// a folder is named here: by path (the calling process's view, AT_FDCWD) and by an open
// descriptor (a folder reached without following links).

#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace tarvel::platform::linux_files {

/// Replaces the content of `name` in `folder` (a folder descriptor, or AT_FDCWD with `name` and
/// the temporary names as paths) as replaceFileContent says. `noFollow`: a link at `name` is
/// refused (too_many_symbolic_link_levels), never written through, and the temporary file is
/// never opened through one. The new file keeps the old one's permission bits, but never its
/// setuid, setgid or sticky bit; the folder is synced afterwards (`folder`, or the folder of
/// `name` for AT_FDCWD).
std::error_code replaceContentAt(int folder, const std::string& name, std::string_view bytes,
                                 const std::function<std::string()>& temporaryName, bool noFollow);

}  // namespace tarvel::platform::linux_files
