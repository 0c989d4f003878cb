#include "platform/AppendFile.h"

#include <windows.h>

#include "platform/windows/DurableReplace.h"
#include "platform/windows/FileHandle.h"
#include "platform/windows/SystemError.h"

namespace fs = std::filesystem;

namespace tarvel::platform {
namespace {

using windows::Handle;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE nativeHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

std::wstring below(const fs::path& folder, const fs::path& name) { return folder.wstring() + L'\\' + name.wstring(); }

// Why what was opened at `path` is no regular file of the folder, or nothing when it is one: a
// reparse point, or a link the system resolved without saying so (wine: a Linux link), does not
// lie where it was asked for.
std::error_code refusal(HANDLE opened, const BY_HANDLE_FILE_INFORMATION& information, const std::wstring& path) {
    if (!windows::liesAt(opened, information, path)) {
        return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::make_error_code(std::errc::is_a_directory);
    }
    if (::GetFileType(opened) != FILE_TYPE_DISK) return std::make_error_code(std::errc::invalid_argument);
    return {};
}

void describe(const BY_HANDLE_FILE_INFORMATION& information, FileFacts& facts) {
    facts.links = information.nNumberOfLinks;
    facts.size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    facts.identity = {information.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

// The object at `path` itself, a reparse point not followed; a folder too.
Handle openItself(const std::wstring& path, DWORD access, DWORD share, DWORD disposition) {
    return Handle(::CreateFileW(path.c_str(), access, share, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
}

// What stands at `path` must be a regular file (or nothing) before it is opened for more than
// its attributes.
std::error_code checkBeforeOpening(const std::wstring& path) {
    const Handle item = openItself(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING);
    if (!item.valid()) {
        const DWORD reason = ::GetLastError();
        return reason == ERROR_FILE_NOT_FOUND ? std::error_code() : windows::toErrorCode(reason);
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(item.get(), &information)) return windows::lastError();
    return refusal(item.get(), information, path);
}

std::error_code readHeadOf(HANDLE file, std::size_t size, std::string& head) {
    head.assign(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(got);
        DWORD read = 0;
        if (!::ReadFile(file, head.data() + got, static_cast<DWORD>(size - got), &read, &at)) {
            const DWORD reason = ::GetLastError();
            if (reason == ERROR_HANDLE_EOF) break;
            head.clear();
            return windows::toErrorCode(reason);
        }
        if (read == 0) break;
        got += read;
    }
    head.resize(got);
    return {};
}

}  // namespace

std::error_code AppendFile::append(const char* data, std::size_t size) const {
    const HANDLE file = nativeHandle(handle);
    // At the end each time, as the C library's append mode does: a read moves the position.
    if (!::SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_END)) return windows::lastError();
    while (size > 0) {
        const DWORD piece = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(file, data, piece, &written, nullptr)) return windows::lastError();
        data += written;
        size -= written;
    }
    return {};
}

std::error_code AppendFile::truncate() const {
    const HANDLE file = nativeHandle(handle);
    if (!::SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN) || !::SetEndOfFile(file)) {
        return windows::lastError();
    }
    return {};
}

std::error_code AppendFile::facts(FileFacts& facts) const {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(nativeHandle(handle), &information)) return windows::lastError();
    facts.kind = FileFacts::FILE;
    describe(information, facts);
    return {};
}

std::error_code AppendFile::readHead(std::size_t size, std::string& head) const {
    return readHeadOf(nativeHandle(handle), size, head);
}

void AppendFile::close() {
    if (isOpen()) ::CloseHandle(nativeHandle(handle));
    handle = kClosed;
}

void AppendFolder::close() {
    if (isOpen()) ::CloseHandle(nativeHandle(handle));
    handle = kClosed;
}

std::error_code AppendFolder::open(const fs::path& folder, bool create, AppendFolder& opened) {
    opened = AppendFolder();
    std::error_code error;
    if (create) fs::create_directories(folder, error);
    if (error) return error;
    // Listing access with no sharing of removal: while held, the folder cannot be renamed or
    // removed, so its names stay the ones asked for.
    Handle held(::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                              nullptr));
    if (!held.valid()) return windows::lastError();
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(held.get(), &information)) return windows::lastError();
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return std::make_error_code(std::errc::not_a_directory);
    }
    std::wstring resolved;
    if (const auto failed = windows::finalPath(held.get(), resolved)) return failed;
    while (!resolved.empty() && resolved.back() == L'\\') resolved.pop_back();
    opened.handle = reinterpret_cast<std::intptr_t>(held.release());
    opened.named = folder;
    opened.resolved = resolved;
    return {};
}

std::error_code AppendFolder::openAppend(const fs::path& name, AppendFile& file) const {
    file = AppendFile();
    const auto path = below(resolved, name);
    if (const auto error = checkBeforeOpening(path)) return error;
    // Shared for reading and writing, as the C library's files are, but not for removal: while
    // it is open, nothing can take its name.
    Handle opened(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!opened.valid()) return windows::lastError();
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(opened.get(), &information)) return windows::lastError();
    if (const auto error = refusal(opened.get(), information, path)) return error;
    if (information.nNumberOfLinks != 1) return std::make_error_code(std::errc::too_many_links);
    file.handle = reinterpret_cast<std::intptr_t>(opened.release());
    return {};
}

std::error_code AppendFolder::facts(const fs::path& name, FileFacts& facts) const {
    facts = FileFacts();
    const auto path = below(resolved, name);
    const Handle item = openItself(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING);
    if (!item.valid()) {
        const DWORD reason = ::GetLastError();
        return reason == ERROR_FILE_NOT_FOUND ? std::error_code() : windows::toErrorCode(reason);
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(item.get(), &information)) return windows::lastError();
    describe(information, facts);
    const auto why = refusal(item.get(), information, path);
    if (!why) {
        facts.kind = FileFacts::FILE;
    } else if (why == std::errc::too_many_symbolic_link_levels) {
        facts.kind = FileFacts::LINK;
    } else {
        facts.kind = FileFacts::OTHER;
    }
    return {};
}

std::error_code AppendFolder::readHead(const fs::path& name, std::size_t size, std::string& head) const {
    head.clear();
    const auto path = below(resolved, name);
    const Handle file(::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
        const DWORD reason = ::GetLastError();
        // A folder cannot be opened this way at all.
        if (reason == ERROR_ACCESS_DENIED) {
            if (const auto error = checkBeforeOpening(path)) return error;
        }
        return windows::toErrorCode(reason);
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(file.get(), &information)) return windows::lastError();
    if (const auto error = refusal(file.get(), information, path)) return error;
    return readHeadOf(file.get(), size, head);
}

std::error_code AppendFolder::rename(const fs::path& from, const fs::path& to) const {
    // MoveFileExW moves a reparse point itself, never what it leads to.
    if (!::MoveFileExW(below(resolved, from).c_str(), below(resolved, to).c_str(), 0)) return windows::lastError();
    return {};
}

std::error_code AppendFolder::remove(const fs::path& name) const {
    // A reparse point to a file goes itself; DeleteFileW removes no folder.
    if (!::DeleteFileW(below(resolved, name).c_str())) return windows::lastError();
    return {};
}

}  // namespace tarvel::platform
