#pragma once
// The steps of a crash-safe replacement of a file's content within one folder, named by an open
// descriptor: the folder as the user named it, or one reached without following links.

#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace tarvel::platform::linux_files {

/// Replaces the content of `name` in `folder` (a folder descriptor; names, not paths) as
/// replaceFileContent says. A link at `name` is refused (too_many_symbolic_link_levels), never
/// written through, and the temporary file is never opened through one; an in-place write
/// takes only a regular file with no other name (too_many_links otherwise). The new file keeps
/// the old one's permission bits, but never its setuid, setgid or sticky bit; the folder is
/// synced afterwards.
std::error_code replaceContentAt(int folder, const std::string& name, std::string_view bytes,
                                 const std::function<std::string()>& temporaryName);

}  // namespace tarvel::platform::linux_files
