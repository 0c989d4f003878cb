#pragma once
// A crash-safe replacement of a file's content, with the steps that need the operating system,
// the reading of a whole file that such a replacement may meet, and the bytes of a text file as
// the system keeps them.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace tarvel::platform {

/// Replaces the content of the file at `path` (the file itself, not a link to it: callers resolve
/// a link first, and Linux refuses one at the name with too_many_symbolic_link_levels) with `bytes`.
/// The bytes go to a new file beside it, named by `temporaryName` (asked again when a name is
/// taken), reach the disk and are renamed over the file, so a reader and a crash see the old
/// content or the new one, never a mix. The new file keeps the mode of the one it replaces and,
/// for root, its owner (Windows: its attributes; its permissions come from the folder).
/// - An existing file this process may not write is refused (permission_denied), as is one that
///   is no regular file; nothing is changed then.
/// - When the folder lets no new file be made, an existing file this process may write is
///   written in place instead (flushed and checked; a crash in the middle can then cut it), but
///   only a file with no other name: one with a second name (a hard link, whose other name may
///   be someone's document) is refused with too_many_links, and nothing is written.
/// On failure the file keeps its content (an in-place write excepted) and no new file is left.
std::error_code replaceFileContent(const std::filesystem::path& path, std::string_view bytes,
                                   const std::function<std::filesystem::path()>& temporaryName);

/// Where readFileContent puts a file's bytes, so that they land in the caller's own container:
/// first the file's size as a hint, then the bytes in pieces.
class ContentSink {
public:
    virtual ~ContentSink() = default;
    virtual void reserve(std::size_t size) = 0;
    virtual void append(const char* data, std::size_t size) = 0;
};

/// The whole content of the regular file at `path` into `sink`, read up to its end (on an error
/// the sink may hold a part, to be thrown away). Windows:
/// a file that another process holds without sharing it (as a replacement does for a moment) is
/// asked for again for about a second before the sharing violation is given up on. A
/// folder gives is_a_directory, another kind of file invalid_argument.
std::error_code readFileContent(const std::filesystem::path& path, ContentSink& sink);

/// The bytes of a text file with this content, as the C library's text mode writes them: on
/// Windows each line feed becomes CR LF; on Linux the text is its bytes.
std::string textFileBytes(std::string text);
/// The text of a file's bytes, as the C library's text mode reads them: on Windows each CR LF
/// becomes a line feed; on Linux the bytes are the text.
std::string textFromFileBytes(std::string bytes);

}  // namespace tarvel::platform
