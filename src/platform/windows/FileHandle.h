#pragma once
// The file handles that more than one part of the platform layer opens and asks about.

#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace tarvel::platform::windows {

/// Owns a file handle; closed when it goes.
class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle(handle) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return handle; }
    bool valid() const { return handle != INVALID_HANDLE_VALUE; }
    /// Closes the handle held and holds this one.
    void reset(HANDLE other) {
        close();
        handle = other;
    }
    /// Gives the handle up without closing it.
    HANDLE release() {
        const HANDLE released = handle;
        handle = INVALID_HANDLE_VALUE;
        return released;
    }
    /// Closes it; false when closing failed.
    bool close() {
        if (!valid()) return true;
        const bool closed = ::CloseHandle(handle) != FALSE;
        handle = INVALID_HANDLE_VALUE;
        return closed;
    }

private:
    HANDLE handle;
};

/// Opens the regular file at `path` for reading into `file`, shared for reading, writing and
/// removal, so that a reader stands in no writer's way (a rename over a file still open is
/// refused all the same). A file another process holds unshared for a moment (a replacement:
/// wine's MoveFileExW opens the target itself) is asked for again for about a second. A folder
/// gives is_a_directory, another kind of file (a device, a pipe) invalid_argument.
std::error_code openForReading(const std::filesystem::path& path, Handle& file);

/// Opens the file or folder at `path` (links followed) only to ask about it: its attributes, its
/// final path. Shared for everything.
std::error_code openToResolve(const std::filesystem::path& path, Handle& file);

/// The path of what the handle refers to as the system resolves it (links followed, long names,
/// the letters as stored), e.g. "\\?\C:\App\index.html".
std::error_code finalPath(HANDLE handle, std::wstring& path);

}  // namespace tarvel::platform::windows
