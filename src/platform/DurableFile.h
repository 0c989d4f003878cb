#pragma once
// The steps of a crash-safe file replacement that need the operating system.

#include <filesystem>
#include <string_view>
#include <system_error>

namespace tarvel::platform {

/// Creates the file, which must not exist yet (std::errc::file_exists otherwise), writes all the
/// bytes and forces them to the disk before closing. On failure the caller removes the file.
std::error_code writeNewFileDurably(const std::filesystem::path& path, std::string_view bytes);

/// Puts `from` in the place of `to` in one step: a reader sees the old file or the new one,
/// never a mix, and after a crash one of them is there. Both lie in the same folder. The
/// rename is forced to the disk where the file system allows.
std::error_code replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tarvel::platform
