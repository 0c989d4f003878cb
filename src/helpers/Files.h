#pragma once
// Whole-file reads and writes, folders, and the two root folders of the configuration.
// File-system failures raise std::system_error through generic_error::throwFileError:
// Generic 1 "File not found" for a missing file, 5 "No space left on device" for a full disk,
// 6 "File too large" past a file size limit, Generic 2 "Access error" otherwise. Every
// failure but a missing file is logged on "Helpers" with the file and the system's reason ("No
// space left on device", "Permission denied"), which the error itself does not carry.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

namespace tarvel::helpers {

using Bytes = std::vector<std::uint8_t>;

/// Raises `reason` as throwFileError does, after logging it (but a missing file) on "Helpers" as
/// "<action> '<path>': <the system's reason>"; for the file operations that live elsewhere.
[[noreturn]] void throwLoggedFileError(const char* action, const std::filesystem::path& path,
                                       const std::error_code& reason);

/// The path named by UTF-8 text, and back.
std::filesystem::path utf8ToPath(const std::string& text);
std::string pathToUtf8(const std::filesystem::path& path);

/// Removes a file or empty folder; every error, a missing file included, is swallowed.
void removeFile(const std::filesystem::path& path);
/// Creates the folder and every missing folder above it; an existing folder is no error.
void createDirectories(const std::filesystem::path& path);
/// Raises "Access error" when an existing entry above the path is not a folder; missing ones
/// are passed over.
void checkParentFolder(const std::filesystem::path& path);

/// Create or truncate, write everything, flush and close; any failure raises (open: by errno,
/// write or close: "Access error").
void writeBinaryFile(const std::filesystem::path& path, const Bytes& bytes);
void writeTextFile(const std::filesystem::path& path, const std::string& text);
/// Replaces the file's content in one step that a crash cannot split: the text goes to a new
/// file beside it (".<name>.<number>.tmp", see temporaryTarget), reaches the disk, and is
/// renamed over the file. On
/// any failure the old file stays byte for byte and no temporary file is left; errors as for
/// writeTextFile. What the user set up stays: the file keeps its mode (and, for root, its
/// owner), a link is written through to the file it names, a file the user may not write is
/// refused with "Access error", and in a folder the user may not write an existing writable
/// file is written in place, unless it has a second name (a hard link: "Access error", the file
/// named in the log). Temporary files of the same target that a crash left behind
/// (untouched for a minute) are removed first.
void writeTextFileAtomically(const std::filesystem::path& path, std::string text);
void writeBinaryFileAtomically(const std::filesystem::path& path, const Bytes& bytes);
/// The name of the file whose atomic write makes a temporary file named `name`; nothing for a
/// name such a write never makes. Only these names are ever removed as temporaries.
std::optional<std::string> temporaryTarget(const std::string& name);
/// A new temporary name for an atomic write of the file named `name` (a name alone, UTF-8), for
/// the writes that go through the platform's own folders; temporaryTarget gives `name` back.
std::string temporaryNameFor(const std::string& name);
/// Whether a temporary file last written at `modified` is what a crash left (untouched for a
/// minute): a live writer's changes while it is written and is renamed right after.
bool isStaleTemporary(std::chrono::system_clock::time_point modified);
/// Removes what a crash left of the atomic writes of `file`: regular files beside it (in the
/// folder the path names) of its temporary names, untouched for a minute, and for a link also
/// those of its target's name where the target lies in that same folder. As every such write
/// does first. A link's target elsewhere is not the folder's: what a crash left beside it stays.
/// What cannot be listed or removed stays, silently.
void removeStaleTemporaryFilesOf(const std::filesystem::path& file);
/// The same in `folder` for the writes of every file whose name `isTarget` accepts. Folders,
/// links and every other name stay.
void removeStaleTemporaryFiles(const std::filesystem::path& folder,
                               const std::function<bool(const std::string& target)>& isTarget);

/// The whole file; a missing file raises "File not found", a folder or a failed read "Access
/// error". On Windows a file that another process holds for a moment (a replacement) is waited
/// for briefly.
std::string readTextFile(const std::filesystem::path& path);
Bytes readBinaryFile(const std::filesystem::path& path);
/// The whole file, or nothing when it is not a regular file that can be opened (never raises
/// for that); an existing empty file gives empty content.
std::optional<std::string> readFile(const std::filesystem::path& path);

/// Full paths of the regular files (links followed) of the folder whose whole name matches.
std::vector<std::filesystem::path> listFolder(const std::filesystem::path& folder, const std::regex& pattern);

/// Full path of the running executable, UTF-8; empty when unknown.
std::string executablePath();
/// Folder of the running executable's canonical path (links to the file followed).
std::filesystem::path executableFolder();
/// The machine's data root (environment "ProgramData"); std::logic_error, naming the variables
/// looked at, when there is none.
std::filesystem::path programDataFolder();
/// Canonical folder of the file named by UTF-8 text.
std::filesystem::path fileFolder(const std::string& filePath);

}  // namespace tarvel::helpers
