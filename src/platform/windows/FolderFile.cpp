#include "platform/FolderFile.h"

#include <windows.h>

#include <utility>

#include "platform/windows/FileHandle.h"
#include "platform/windows/SystemError.h"

namespace fs = std::filesystem;

namespace tarvel::platform {
namespace {

using windows::Handle;

HANDLE nativeHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// The names of `relative` after `base`, each behind a '\'. A "\\?\" path is taken by the system
// as it is written, so empty names and "." go; ".." or a root of its own give false.
bool appendNames(const fs::path& relative, std::wstring& base) {
    if (relative.has_root_name() || relative.has_root_directory()) return false;
    for (const auto& name : relative) {
        const auto text = name.wstring();
        if (text.empty() || text == L".") continue;
        if (text == L"..") return false;
        base += L'\\';
        base += text;
    }
    return true;
}

}  // namespace

void OpenFile::close() {
    if (isOpen()) ::CloseHandle(nativeHandle(handle));
    handle = kClosed;
    bytes = 0;
}

std::error_code OpenFile::readAt(std::uint64_t offset, char* buffer, std::size_t size, std::size_t& got) const {
    got = 0;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD wanted = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD read = 0;
    if (!::ReadFile(nativeHandle(handle), buffer, wanted, &read, &at)) {
        const DWORD reason = ::GetLastError();
        return reason == ERROR_HANDLE_EOF ? std::error_code() : windows::toErrorCode(reason);
    }
    got = read;
    return {};
}

// TransmitFile wants an overlapped socket and a completion of its own, outside the loop's
// asynchronous writes: the bytes are read and written instead.
std::error_code OpenFile::sendTo(std::intptr_t, std::uint64_t, std::size_t, std::size_t& sent) const {
    sent = 0;
    return std::make_error_code(std::errc::operation_not_supported);
}

bool OpenFile::sendsToSockets() { return false; }

std::error_code openFileInFolder(const fs::path& folder, const fs::path& relative, OpenFile& file) {
    file = OpenFile();
    // The folder as the system resolves it (it may be a link), in the form that every path below
    // it has: "\\?\C:\...". Built on that form, the file's path also escapes the old names'
    // rewriting, by which "css\CON" or "index.html." name a device or another file.
    Handle root;
    if (const auto error = windows::openToResolve(folder, root)) return error;
    std::wstring rootPath;
    if (const auto error = windows::finalPath(root.get(), rootPath)) return error;
    while (!rootPath.empty() && rootPath.back() == L'\\') rootPath.pop_back();
    std::wstring path = rootPath;
    if (!appendNames(relative, path)) return std::make_error_code(std::errc::no_such_file_or_directory);
    if (path.size() == rootPath.size()) return std::make_error_code(std::errc::is_a_directory);

    Handle opened;
    if (const auto error = windows::openForReading(path, opened)) return error;
    // Where what was opened actually lies, links followed: a link out, also one swapped in just
    // now, leads to a place outside the folder's.
    std::wstring openedPath;
    if (const auto error = windows::finalPath(opened.get(), openedPath)) return error;
    rootPath += L'\\';
    if (openedPath.compare(0, rootPath.size(), rootPath) != 0) {
        return std::make_error_code(std::errc::no_such_file_or_directory);
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(opened.get(), &size)) return windows::lastError();
    file.handle = reinterpret_cast<std::intptr_t>(opened.release());
    file.bytes = static_cast<std::uint64_t>(size.QuadPart);
    return {};
}

// Nothing is kept: each open resolves the folder anew.
struct FileFolder::Kept {};

FileFolder::FileFolder(fs::path folder) : folder(std::move(folder)) {}

FileFolder::~FileFolder() = default;

std::error_code FileFolder::open(const fs::path& relative, OpenFile& file) const {
    return openFileInFolder(folder, relative, file);
}

}  // namespace tarvel::platform
