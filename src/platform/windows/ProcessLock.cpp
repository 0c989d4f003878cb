#include "platform/ProcessLock.h"

#include <windows.h>

#include <climits>

#include "platform/windows/FileHandle.h"
#include "platform/windows/SystemError.h"

namespace tarvel::platform {
namespace {

// The holder's handle lets others read but not write: a second holder's open for writing fails
// with a sharing violation, while a reader of the record (who shares writing) gets in. The
// system closes the handle of a process that ended.
HANDLE openNoLink(const std::filesystem::path& file, DWORD access, DWORD share, DWORD disposition) {
    return ::CreateFileW(file.wstring().c_str(), access, share, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// A link (reparse point) is opened as itself above; it and a folder are refused.
std::error_code plainFile(HANDLE file, BY_HANDLE_FILE_INFORMATION& information) {
    if (!::GetFileInformationByHandle(file, &information)) return windows::lastError();
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    return {};
}

}  // namespace

std::error_code ProcessLock::acquire(const std::filesystem::path& file) {
    release();
    windows::Handle opened(openNoLink(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS));
    if (!opened.valid()) {
        const auto error = windows::lastError();
        if (::GetLastError() == ERROR_SHARING_VIOLATION) return std::make_error_code(std::errc::device_or_resource_busy);
        return error;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (const auto error = plainFile(opened.get(), information)) return error;
    handle = reinterpret_cast<std::intptr_t>(opened.release());
    return {};
}

void ProcessLock::release() {
    if (handle == -1) return;
    ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle, -1)));
}

std::error_code ProcessLock::record(std::string_view text) {
    if (handle == -1) return std::make_error_code(std::errc::bad_file_descriptor);
    const auto file = reinterpret_cast<HANDLE>(handle);
    BY_HANDLE_FILE_INFORMATION information{};
    if (const auto error = plainFile(file, information)) return error;
    if (information.nNumberOfLinks != 1) return std::make_error_code(std::errc::operation_not_permitted);
    if (text.size() > INT_MAX) return std::make_error_code(std::errc::file_too_large);
    if (::SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER || !::SetEndOfFile(file)) {
        return windows::lastError();
    }
    DWORD written = 0;
    if (!::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) return windows::lastError();
    if (written != text.size()) return std::make_error_code(std::errc::io_error);
    return {};
}

std::optional<std::string> ProcessLock::readRecord(const std::filesystem::path& file) {
    windows::Handle opened(openNoLink(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      OPEN_EXISTING));
    if (!opened.valid()) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION information{};
    if (plainFile(opened.get(), information)) return std::nullopt;
    char buffer[512];
    DWORD got = 0;
    if (!::ReadFile(opened.get(), buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
    return std::string(buffer, got);
}

}  // namespace tarvel::platform
