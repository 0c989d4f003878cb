#include "platform/ProcessLock.h"

#include <windows.h>
#include <aclapi.h>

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

std::uint64_t fileIndexOf(const BY_HANDLE_FILE_INFORMATION& information) {
    return (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
}

}  // namespace

std::error_code ProcessLock::acquire(const std::filesystem::path& file) {
    release();
    windows::Handle opened(openNoLink(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS));
    if (!opened.valid()) {
        const DWORD reason = ::GetLastError();
        if (reason == ERROR_SHARING_VIOLATION) return std::make_error_code(std::errc::device_or_resource_busy);
        // A folder or a link at the name is refused for writing as a file would be: say what it is.
        if (reason == ERROR_ACCESS_DENIED) {
            const windows::Handle there(::CreateFileW(file.wstring().c_str(), FILE_READ_ATTRIBUTES,
                                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                      OPEN_EXISTING,
                                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
            BY_HANDLE_FILE_INFORMATION information{};
            if (there.valid()) {
                if (const auto error = plainFile(there.get(), information)) return error;
            }
        }
        return windows::toErrorCode(reason);
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (const auto error = plainFile(opened.get(), information)) return error;
    // A hard link to someone's file would otherwise be locked and, with its record, written.
    if (information.nNumberOfLinks != 1) return std::make_error_code(std::errc::too_many_links);
    handle = reinterpret_cast<std::intptr_t>(opened.release());
    identity = {information.dwVolumeSerialNumber, fileIndexOf(information)};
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

ProcessLock::Found ProcessLock::lookAt(const std::filesystem::path& file) const {
    if (handle == -1) return Found::OTHER;
    // Only to ask about it: shared for everything, so that the holder's own handle is no obstacle.
    windows::Handle there(::CreateFileW(file.wstring().c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!there.valid()) {
        const DWORD reason = ::GetLastError();
        const bool gone = reason == ERROR_FILE_NOT_FOUND || reason == ERROR_PATH_NOT_FOUND || reason == ERROR_DIRECTORY;
        return gone ? Found::OTHER : Found::UNKNOWN;
    }
    BY_HANDLE_FILE_INFORMATION found{};
    if (!::GetFileInformationByHandle(there.get(), &found)) return Found::UNKNOWN;
    return FileIdentity{found.dwVolumeSerialNumber, fileIndexOf(found)} == identity ? Found::HELD : Found::OTHER;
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

// The system keeps no list of who holds a file open that a user's process may read.
std::optional<unsigned long> ProcessLock::holderProcess(const std::filesystem::path&) { return std::nullopt; }

std::optional<std::string> ProcessLock::ownerName(const std::filesystem::path& file) {
    windows::Handle opened(::CreateFileW(file.wstring().c_str(), READ_CONTROL,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!opened.valid()) return std::nullopt;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(opened.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                          &descriptor) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::optional<std::string> name;
    wchar_t user[256];
    wchar_t domain[256];
    DWORD userSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use{};
    if (::LookupAccountSidW(nullptr, owner, user, &userSize, domain, &domainSize, &use)) {
        const std::wstring whole = domainSize > 0 ? std::wstring(domain) + L"\\" + user : std::wstring(user);
        name = std::filesystem::path(whole).u8string();
    }
    ::LocalFree(descriptor);
    return name;
}

}  // namespace tarvel::platform
