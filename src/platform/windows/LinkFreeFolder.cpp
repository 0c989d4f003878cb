/*
 * Reaches a folder below a base by opening each name of a relative path as itself, never through a
 * link, and holds every folder on the way open without sharing removal, so none can be renamed or
 * swapped for a link while held. A link, a junction or a name that resolves elsewhere stops the
 * walk and reports where. The last folder's final path, kept in `resolved`, is what list,
 * replaceFile, removeFile and sameFile build their names on, each checking with liesAt that what
 * it opened is no link. close gives the held folders up again.
 */
#include "platform/LinkFreeFolder.h"

#include <windows.h>

#include "platform/windows/DurableReplace.h"
#include "platform/windows/FileHandle.h"
#include "platform/windows/SystemError.h"

namespace fs = std::filesystem;

namespace tarvel::platform {
namespace {

using windows::Handle;

// The one error open and removeFile give when a name turns out to be a link.
const std::error_code kLink = std::make_error_code(std::errc::too_many_symbolic_link_levels);

HANDLE nativeHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// `name` is taken as UTF-8 and joined as it stands.
std::wstring below(const fs::path& folder, const std::string& name) {
    return folder.wstring() + L'\\' + fs::u8path(name).wstring();
}

// The object at `path` itself, a link or junction not followed.
Handle openItself(const std::wstring& path, DWORD access, DWORD share) {
    // Backup semantics lets a folder be opened; opening the reparse point itself makes a link show
    // its own attributes, which liesAt refuses.
    return Handle(::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

std::chrono::system_clock::time_point timeOf(const FILETIME& time) {
    // 100-nanosecond ticks since 1601; the system clock's epoch is 1970.
    constexpr long long kTicksTo1970 = 116444736000000000LL;
    // FILETIME of kTicksTo1970 gives the 1970 epoch; 10,000,000 ticks more give one second after
    // it.
    const long long ticks = (static_cast<long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::nanoseconds((ticks - kTicksTo1970) * 100)));
}

}  // namespace

void LinkFreeFolder::close() {
    // Closes every handle from the base down; after this, any folder on the chain can be renamed
    // or removed again.
    for (const auto handle : held) ::CloseHandle(nativeHandle(handle));
    held.clear();
}

std::error_code LinkFreeFolder::open(const fs::path& base, const fs::path& relative, bool create,
                                     LinkFreeFolder& folder, fs::path& link) {
    // Both outputs are cleared first, so `link` is non-empty only when a link stopped the walk.
    folder = LinkFreeFolder();
    link.clear();
    // A relative path with a root would not stay below `base`.
    if (relative.has_root_name() || relative.has_root_directory()) return std::make_error_code(std::errc::invalid_argument);
    // Listing access with no sharing of removal: while held, no folder of the chain can be
    // renamed or removed, and so none can be swapped for a link.
    constexpr DWORD kAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
    // The base as the user set it up, links in its path followed.
    Handle root(::CreateFileW(base.c_str(), kAccess, kShare, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    // Unlike the names below it, the base itself may be reached through links.
    if (!root.valid()) return windows::lastError();
    std::wstring current;
    if (const auto error = windows::finalPath(root.get(), current)) return error;
    while (!current.empty() && current.back() == L'\\') current.pop_back();
    LinkFreeFolder reaching;
    reaching.held.push_back(reinterpret_cast<std::intptr_t>(root.release()));
    fs::path reached = base;
    // "a\.\b" walks a then b: empty names and "." are skipped, and ".." is refused, as it would
    // climb out.
    for (const auto& name : relative) {
        const auto text = name.wstring();
        if (text.empty() || text == L".") continue;
        if (text == L"..") return std::make_error_code(std::errc::invalid_argument);
        reached /= name;
        const std::wstring candidate = current + L'\\' + text;
        // With `create`, an existing folder is accepted as it is; whether it is a link is checked
        // by the open below.
        if (create && !::CreateDirectoryW(candidate.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
            return windows::lastError();
        }
        Handle next = openItself(candidate, kAccess, kShare);
        if (!next.valid()) return windows::lastError();
        BY_HANDLE_FILE_INFORMATION information{};
        if (!::GetFileInformationByHandle(next.get(), &information)) return windows::lastError();
        // A link or junction, or a link the system resolved without saying so (wine: a Linux
        // link): what was opened does not lie where it was asked for.
        if (!windows::liesAt(next.get(), information, candidate)) {
            // The path reached includes the link itself: base\a\b when b is the junction.
            link = reached;
            return kLink;
        }
        if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return std::make_error_code(std::errc::not_a_directory);
        }
        // The walk goes on from the final path of the folder just opened, in the letters as
        // stored.
        if (const auto error = windows::finalPath(next.get(), current)) return error;
        reaching.held.push_back(reinterpret_cast<std::intptr_t>(next.release()));
    }
    // `named` keeps the user's form for showing; `resolved` is what every later call builds on.
    reaching.named = base / relative;
    reaching.resolved = current;
    folder = std::move(reaching);
    return {};
}

std::error_code LinkFreeFolder::list(std::vector<Entry>& entries) const {
    entries.clear();
    // A link the listing does not mark (wine shows a Linux link as what it leads to) shows where
    // the entry, opened, actually lies. What cannot be opened to ask is taken as listed.
    const auto liesHere = [this](const std::wstring& name) {
        const std::wstring path = resolved.wstring() + L'\\' + name;
        const Handle entry = openItself(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        BY_HANDLE_FILE_INFORMATION information{};
        if (!entry.valid() || !::GetFileInformationByHandle(entry.get(), &information)) return true;
        return windows::liesAt(entry.get(), information, path);
    };
    const std::wstring pattern = resolved.wstring() + L"\\*";
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD reason = ::GetLastError();
        // A folder with no entries at all answers ERROR_FILE_NOT_FOUND: an empty list, no error.
        return reason == ERROR_FILE_NOT_FOUND ? std::error_code() : windows::toErrorCode(reason);
    }
    std::error_code error;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        Entry entry;
        entry.name = fs::path(name).u8string();
        // The reparse mark is checked before any open, so a link to a folder is listed as LINK and
        // never as FOLDER.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !liesHere(name)) {
            entry.kind = Entry::LINK;
        } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            entry.kind = Entry::FOLDER;
        } else {
            entry.kind = Entry::FILE;
        }
        entry.modified = timeOf(found.ftLastWriteTime);
        entries.push_back(std::move(entry));
    } while (::FindNextFileW(search, &found));
    // The loop ends when FindNextFileW fails; only running out of entries is the normal end.
    if (::GetLastError() != ERROR_NO_MORE_FILES) error = windows::lastError();
    ::FindClose(search);
    return error;
}

std::error_code LinkFreeFolder::replaceFile(const std::string& name, std::string_view bytes,
                                            const std::function<std::string()>& temporaryName) const {
    // The temporary file is named below the same resolved folder, so the rename stays inside it,
    // and `true` makes an existing file that is a link or lies elsewhere refused.
    return windows::replaceContent(
        below(resolved, name), bytes, [this, &temporaryName] { return below(resolved, temporaryName()); }, true);
}

std::error_code LinkFreeFolder::removeFile(const std::string& name) const {
    const auto path = below(resolved, name);
    // DELETE access is what lets the disposition below be set through this handle.
    Handle file = openItself(path, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (!file.valid()) return windows::lastError();
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(file.get(), &information)) return windows::lastError();
    // Checked before the folder test, so a junction gives kLink rather than invalid_argument.
    if (!windows::liesAt(file.get(), information, path)) return kLink;
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    // The object opened goes, whatever its name leads to by now.
    FILE_DISPOSITION_INFO disposition{};
    // The file goes when the last handle to it closes; this one closes on return.
    disposition.DeleteFile = TRUE;
    if (!::SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition)) {
        return windows::lastError();
    }
    return {};
}

bool LinkFreeFolder::sameFile(const std::string& first, const std::string& second) const {
    constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // Neither open follows a link, so a link and what it leads to count as different files.
    const Handle one = openItself(below(resolved, first), FILE_READ_ATTRIBUTES, kShareAll);
    const Handle two = openItself(below(resolved, second), FILE_READ_ATTRIBUTES, kShareAll);
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    // False when either name cannot be opened or asked about; otherwise equal volume serials and
    // indexes mean one file under two names, a hard link included.
    return one.valid() && two.valid() && ::GetFileInformationByHandle(one.get(), &a) &&
           ::GetFileInformationByHandle(two.get(), &b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace tarvel::platform
