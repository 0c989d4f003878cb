#pragma once
// Windows error codes as the rest of the system compares them: the file-system ones that have a
// portable meaning become generic codes (ERROR_FILE_NOT_FOUND is ENOENT, as std::filesystem and
// the C library report it); every other code stays in the system category.

#include <windows.h>

#include <cerrno>
#include <system_error>

namespace tarvel::platform::windows {

inline std::error_code toErrorCode(DWORD code) {
    switch (code) {
        case ERROR_SUCCESS: return {};
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return {ENOENT, std::generic_category()};
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT: return {EACCES, std::generic_category()};
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return {EBUSY, std::generic_category()};
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return {EEXIST, std::generic_category()};
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return {ENOSPC, std::generic_category()};
        case ERROR_DIRECTORY: return {ENOTDIR, std::generic_category()};
        default: return {static_cast<int>(code), std::system_category()};
    }
}

/// The calling thread's last error.
inline std::error_code lastError() { return toErrorCode(::GetLastError()); }

}  // namespace tarvel::platform::windows
