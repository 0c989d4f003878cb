#pragma once
// Files a process appends to in a folder of its own (its logs) and the renames that turn them
// over, none of which follows a link or waits. Every name is taken relative to the folder held
// open (Linux: a folder descriptor; Windows: a handle that keeps the folder where it is); a name
// is opened as itself, so a link there (Windows: a reparse point) is refused, never written
// through; nothing waits on what stands at a name (a FIFO without a reader); and a file is
// appended to only while it is a regular file with one name, so no second name of a user's file
// fills with lines.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace tarvel::platform {

/// Which file a name holds, as the system tells files apart (Linux: device and inode; Windows:
/// volume serial number and file index).
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    bool operator==(const FileIdentity& other) const { return device == other.device && index == other.index; }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

/// What a name holds, taken as itself: a link is a link, whatever it leads to.
struct FileFacts {
    enum Kind { MISSING, FILE, LINK, OTHER };  ///< OTHER: a folder, a FIFO, a device, a socket
    Kind kind = MISSING;
    std::uint64_t links = 0;  ///< the names the file has
    std::uint64_t size = 0;
    FileIdentity identity;
};

/// A regular file open for appending; closed when the object goes. One writer at a time.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile() { close(); }
    AppendFile(AppendFile&& other) noexcept : handle(std::exchange(other.handle, kClosed)) {}
    AppendFile& operator=(AppendFile&& other) noexcept {
        if (this != &other) {
            close();
            handle = std::exchange(other.handle, kClosed);
        }
        return *this;
    }
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    bool isOpen() const { return handle != kClosed; }
    /// Writes all `size` bytes at the file's end.
    std::error_code append(const char* data, std::size_t size) const;
    /// Cuts the file to nothing; what is appended next begins it.
    std::error_code truncate() const;
    /// Its identity, names and size now.
    std::error_code facts(FileFacts& facts) const;
    /// Up to `size` of its first bytes.
    std::error_code readHead(std::size_t size, std::string& head) const;
    /// Closes the file (each system's own way); nothing when none is open.
    void close();

private:
    friend class AppendFolder;
    static constexpr std::intptr_t kClosed = -1;
    std::intptr_t handle = kClosed;  ///< a descriptor (Linux) or a HANDLE (Windows)
};

/// A folder held open, in which names (plain names, no folder part) are opened, asked about and
/// renamed. Any thread; the calls do not change the object.
class AppendFolder {
public:
    AppendFolder() = default;
    ~AppendFolder() { close(); }
    AppendFolder(AppendFolder&& other) noexcept
        : handle(std::exchange(other.handle, kClosed)),
          named(std::move(other.named)),
          resolved(std::move(other.resolved)) {}
    AppendFolder& operator=(AppendFolder&& other) noexcept {
        if (this != &other) {
            close();
            handle = std::exchange(other.handle, kClosed);
            named = std::move(other.named);
            resolved = std::move(other.resolved);
        }
        return *this;
    }
    AppendFolder(const AppendFolder&) = delete;
    AppendFolder& operator=(const AppendFolder&) = delete;

    /// Opens `folder` (links in its own path followed) into `opened`; with `create`, the folder
    /// and the missing ones above it are made first. A name that is no folder gives
    /// not_a_directory, any other failure the system's code.
    static std::error_code open(const std::filesystem::path& folder, bool create, AppendFolder& opened);

    bool isOpen() const { return handle != kClosed; }
    /// The folder as it was named.
    const std::filesystem::path& path() const { return named; }

    /// Opens the file `name` for reading and appending into `file`, made (empty) when nothing is
    /// there. Refused, with nothing left open: a link (too_many_symbolic_link_levels), a folder
    /// (is_a_directory), any other file that is not regular, such as a FIFO or a device
    /// (invalid_argument), a regular file with more than one name (too_many_links).
    std::error_code openAppend(const std::filesystem::path& name, AppendFile& file) const;

    /// What `name` holds now; nothing there is kind MISSING, not an error.
    std::error_code facts(const std::filesystem::path& name, FileFacts& facts) const;

    /// Up to `size` of the first bytes of the regular file `name`, opened as itself and without
    /// waiting: refused as openAppend refuses (a file of more names excepted), and a missing one
    /// gives no_such_file_or_directory.
    std::error_code readHead(const std::filesystem::path& name, std::size_t size, std::string& head) const;

    /// Renames `from` to `to`, the names themselves (a link goes as a link), never over anything:
    /// `to` must be missing (file_exists when not), which the rename itself checks where the
    /// system can (Linux: RENAME_NOREPLACE; Windows: MoveFileExW without replacing), so that no
    /// file made there meanwhile is lost.
    std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) const;

    /// Removes the name `name` (a link as a link, never what it leads to); a missing one gives
    /// no_such_file_or_directory.
    std::error_code remove(const std::filesystem::path& name) const;

private:
    void close();
    static constexpr std::intptr_t kClosed = -1;
    std::intptr_t handle = kClosed;  ///< a folder descriptor (Linux) or a HANDLE (Windows)
    std::filesystem::path named;
    /// Windows: where the folder lies ("\\?\C:\..."), below which its names are built.
    std::filesystem::path resolved;
};

}  // namespace tarvel::platform
