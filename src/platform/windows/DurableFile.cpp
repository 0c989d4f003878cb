#include "platform/DurableFile.h"

#include <windows.h>

#include <climits>
#include <utility>

#include "platform/windows/DurableReplace.h"
#include "platform/windows/FileHandle.h"
#include "platform/windows/SystemError.h"

namespace tarvel::platform {
namespace {

using windows::Handle;
using windows::lastError;

std::error_code writeAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return lastError();
        if (written == 0) return std::make_error_code(std::errc::io_error);
        bytes.remove_prefix(written);
    }
    return {};
}

// A full disk may show only when the data is flushed or the file closed, so both are checked;
// the handle is closed in every case.
std::error_code flushAndClose(Handle& file, std::error_code error) {
    if (!error && !::FlushFileBuffers(file.get())) error = lastError();
    if (!file.close() && !error) error = lastError();
    return error;
}

// The new content over the old, then cut to its length: a crash in between leaves a mix, which
// is why this is only the way out when no new file can be made.
std::error_code writeInPlace(Handle& file, std::string_view bytes) {
    std::error_code error;
    if (::SetFilePointer(file.get(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) error = lastError();
    if (!error) error = writeAll(file.get(), bytes);
    if (!error && !::SetEndOfFile(file.get())) error = lastError();
    return flushAndClose(file, error);
}

// A virus scanner or an indexer may hold a file it has just seen for a moment; a rename over it
// is refused until it lets go.
bool renameOver(const std::wstring& from, const std::wstring& to) {
    for (int attempt = 0;; ++attempt) {
        if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        const DWORD reason = ::GetLastError();
        if (attempt == 20 || (reason != ERROR_SHARING_VIOLATION && reason != ERROR_ACCESS_DENIED)) return false;
        ::Sleep(25);
    }
}

}  // namespace

namespace windows {

std::error_code replaceContent(const std::wstring& path, std::string_view bytes,
                               const std::function<std::wstring()>& temporaryName, bool noFollow) {
    if (bytes.size() > UINT_MAX) return std::make_error_code(std::errc::file_too_large);
    // Opening the old file for writing asks the system whether this process may write it (a
    // read-only file or one whose access list says no is refused), as an in-place write would.
    Handle existing(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | (noFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr));
    DWORD attributes = 0;
    DWORD names = 1;
    if (!existing.valid()) {
        const DWORD reason = ::GetLastError();
        if (reason != ERROR_FILE_NOT_FOUND) return windows::toErrorCode(reason);
    } else {
        BY_HANDLE_FILE_INFORMATION information{};
        if (!::GetFileInformationByHandle(existing.get(), &information)) return lastError();
        if (noFollow && !liesAt(existing.get(), information, path)) {
            return std::make_error_code(std::errc::too_many_symbolic_link_levels);
        }
        if (::GetFileType(existing.get()) != FILE_TYPE_DISK ||
            (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return std::make_error_code(std::errc::invalid_argument);
        }
        // Windows refuses to open such a file for writing; an administrator's process under
        // another system's permissions (wine as root) may not be refused, and the user's word holds.
        if ((information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
            return std::make_error_code(std::errc::permission_denied);
        }
        attributes = information.dwFileAttributes;
        names = information.nNumberOfLinks;
    }

    std::wstring temporary;
    HANDLE created = INVALID_HANDLE_VALUE;
    DWORD reason = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary = temporaryName();
        // A new file only: whatever stands at the name, a link included, makes it fail.
        created = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (created != INVALID_HANDLE_VALUE) break;
        reason = ::GetLastError();
        if (reason != ERROR_FILE_EXISTS) break;  // a name another writer holds only means another name
    }
    Handle fresh(created);
    if (!fresh.valid()) {
        if (!existing.valid()) return windows::toErrorCode(reason);
        if (reason == ERROR_ACCESS_DENIED) {
            // Each name of the file would change, someone else's document among them.
            if (names != 1) return std::make_error_code(std::errc::too_many_links);
            return writeInPlace(existing, bytes);
        }
        return windows::toErrorCode(reason);
    }
    existing.close();

    std::error_code error = flushAndClose(fresh, writeAll(fresh.get(), bytes));
    // The new file takes the old one's attributes (hidden, not indexed, ...).
    if (!error && attributes != 0) (void)::SetFileAttributesW(temporary.c_str(), attributes);
    // The rename replaces the name itself: a link put there meanwhile goes, not what it leads to.
    if (!error && !renameOver(temporary, path)) error = lastError();
    if (error) {
        ::DeleteFileW(temporary.c_str());
        return error;
    }
    return {};
}

bool liesAt(HANDLE opened, const BY_HANDLE_FILE_INFORMATION& information, const std::wstring& path) {
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
    std::wstring actual;
    if (finalPath(opened, actual)) return false;
    return ::CompareStringOrdinal(actual.c_str(), -1, path.c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace windows

std::error_code replaceFileContent(const std::filesystem::path& path, std::string_view bytes,
                                   const std::function<std::filesystem::path()>& temporaryName) {
    return windows::replaceContent(
        path.wstring(), bytes, [&temporaryName] { return temporaryName().wstring(); }, false);
}

std::error_code readFileContent(const std::filesystem::path& path, ContentSink& sink) {
    Handle file;
    if (const auto error = windows::openForReading(path, file)) return error;
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) sink.reserve(static_cast<std::size_t>(size.QuadPart));
    // Up to the end, not the size: a file may grow meanwhile.
    char chunk[65536];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr)) return lastError();
        if (got == 0) break;
        sink.append(chunk, got);
    }
    return {};
}

std::string textFromFileBytes(std::string bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        text += bytes[i];
    }
    return text;
}

std::string textFileBytes(std::string text) {
    std::string bytes;
    bytes.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    return bytes;
}

}  // namespace tarvel::platform
