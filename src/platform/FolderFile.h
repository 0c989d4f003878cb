#pragma once
// A regular file of a folder, opened for reading so that nothing outside the folder is ever
// opened in its place. Links are followed only as far as they stay inside the folder's own
// resolved place (the folder itself may be a link), and the check holds for what was actually
// opened: a file or folder swapped for a link out between the check and the open is refused.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

namespace tarvel::platform {

/// A regular file open for reading at any offset; closed when the object goes. One reader at a
/// time.
class OpenFile {
public:
    OpenFile() = default;
    ~OpenFile() { close(); }
    OpenFile(OpenFile&& other) noexcept
        : handle(std::exchange(other.handle, kClosed)), bytes(std::exchange(other.bytes, 0)) {}
    OpenFile& operator=(OpenFile&& other) noexcept {
        if (this != &other) {
            close();
            handle = std::exchange(other.handle, kClosed);
            bytes = std::exchange(other.bytes, 0);
        }
        return *this;
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    bool isOpen() const { return handle != kClosed; }
    /// The file's size in bytes when it was opened; it may change afterwards.
    std::uint64_t size() const { return bytes; }
    /// Reads up to `size` bytes at `offset` into `buffer` and sets `got` to the count read: 0 at
    /// the end of the file, which comes earlier than size() when the file was cut meanwhile.
    std::error_code readAt(std::uint64_t offset, char* buffer, std::size_t size, std::size_t& got) const;
    /// Sends up to `size` bytes at `offset` straight to the connected socket `socket` (a
    /// descriptor), from the system's own copy of the file, and sets `sent`: 0 at the end of the
    /// file, cut meanwhile; resource_unavailable_try_again when the socket (non-blocking) takes
    /// nothing now. Where sendsToSockets() is false: operation_not_supported, and the bytes are
    /// read and written instead.
    std::error_code sendTo(std::intptr_t socket, std::uint64_t offset, std::size_t size, std::size_t& sent) const;
    /// Whether sendTo() works here (Linux: sendfile).
    static bool sendsToSockets();

private:
    friend std::error_code openFileInFolder(const std::filesystem::path& folder, const std::filesystem::path& relative,
                                            OpenFile& file);
    friend class FileFolder;
    static constexpr std::intptr_t kClosed = -1;
    /// Closes the file (each system's own way); nothing when none is open.
    void close();

    std::intptr_t handle = kClosed;  ///< a descriptor (Linux) or a HANDLE (Windows)
    std::uint64_t bytes = 0;
};

/// Opens the regular file at `relative` (no root of its own) under `folder` into `file`.
/// - no_such_file_or_directory: nothing there, or it lies outside the folder's resolved place;
/// - is_a_directory for a folder, invalid_argument for another kind of file (a device, a pipe);
/// - a link swapped in while the file was opened fails too (Linux: too_many_symbolic_link_levels
///   or not_a_directory), as does any other failure of the system, with its own code.
/// Windows: a file held unshared for a moment (a replacement) is asked for again, as reads do.
std::error_code openFileInFolder(const std::filesystem::path& folder, const std::filesystem::path& relative,
                                 OpenFile& file);

/// A folder whose files are opened again and again, as openFileInFolder() opens them, with what
/// it can keep between the opens kept (Linux: the folder's own descriptor, while its path still
/// leads to it: a folder replaced, or a link to it changed, is opened anew). Each open finds the
/// folder and the file as the disk has them then. Used from any thread.
class FileFolder {
public:
    explicit FileFolder(std::filesystem::path folder);
    ~FileFolder();
    FileFolder(const FileFolder&) = delete;
    FileFolder& operator=(const FileFolder&) = delete;

    /// openFileInFolder(folder, relative, file), with its outcomes.
    std::error_code open(const std::filesystem::path& relative, OpenFile& file) const;

private:
    struct Kept;
    std::filesystem::path folder;
    std::unique_ptr<Kept> kept;
};

}  // namespace tarvel::platform
