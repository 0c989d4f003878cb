/*
 * Opens files for the rest of the Windows layer and reads back the path the system resolved for an
 * open handle. openForReading keeps asking for a file held unshared every 25 ms, then turns the
 * last reason into an error code. openToResolve opens with attribute access only. finalPath reads
 * the resolved path of a handle, growing its buffer once.
 */
#include "platform/windows/FileHandle.h"

#include "platform/windows/SystemError.h"

namespace tarvel::platform::windows {

std::error_code openForReading(const std::filesystem::path& path, Handle& file) {
    // Emptied first, so any failure below leaves `file` holding nothing rather than an earlier
    // handle.
    file.close();
    for (int attempt = 0;; ++attempt) {
        const HANDLE opened = ::CreateFileW(path.c_str(), GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (opened != INVALID_HANDLE_VALUE) {
            file.reset(opened);
            if (::GetFileType(file.get()) == FILE_TYPE_DISK) return {};
            file.close();
            return std::make_error_code(std::errc::invalid_argument);
        }
        const DWORD reason = ::GetLastError();
        // With attempt 40 as the last, that is 41 opens and 40 sleeps of 25 ms, about a second in
        // all.
        if (attempt == 40 || reason != ERROR_SHARING_VIOLATION) {
            // A folder cannot be opened this way at all.
            const DWORD attributes = ::GetFileAttributesW(path.c_str());
            if (reason == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
                (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                return std::make_error_code(std::errc::is_a_directory);
            }
            return toErrorCode(reason);
        }
        ::Sleep(25);
    }
}

std::error_code openToResolve(const std::filesystem::path& path, Handle& file) {
    // Backup semantics: the only way to open a folder.
    file.reset(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file.valid() ? std::error_code() : lastError();
}

std::error_code finalPath(HANDLE handle, std::wstring& path) {
    std::wstring name(MAX_PATH, L'\0');
    DWORD length = ::GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()), 0);
    // Too small a buffer makes the call return the size needed with its terminating null: a
    // 300-letter path gives 301, the buffer grows to 301, and the second call returns 300.
    if (length >= name.size()) {
        name.resize(length);
        length = ::GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()), 0);
    }
    // Zero is a failure; a length still too large means the path grew between the two calls.
    if (length == 0 || length >= name.size()) return lastError();
    name.resize(length);
    path = std::move(name);
    return {};
}

}  // namespace tarvel::platform::windows
