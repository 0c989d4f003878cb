#pragma once
// Removes a folder of the tests' own with everything in it, and nothing beyond it: a link in it
// goes as a link, never with what it names, and nothing is removed unless it lies strictly
// inside the temporary folder, resolved (not the temporary folder itself, not "x/..").
//
// On Linux each step opens the next folder relative to the one before and refuses links
// (O_NOFOLLOW), so a link swapped in meanwhile is not followed either. Under wine the Linux side
// removes it: wine's own code, and so mingw's std::filesystem, takes a link for what it names.
// On Windows itself links and junctions are reparse points, removed as such.

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "support/LinuxShell.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tarvel::test {

namespace remove_tree_detail {

#ifdef _WIN32
inline bool removeInside(const std::wstring& folder) {
    WIN32_FIND_DATAW entry;
    const HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return false;
    bool whole = true;
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        const auto path = folder + L"\\" + name;
        const auto attributes = entry.dwFileAttributes;
        if (attributes & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            whole = ::DeleteFileW(path.c_str()) && whole;
        } else {
            // A link or junction to a folder is removed as an empty folder is, without entering it.
            if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) whole = removeInside(path) && whole;
            whole = ::RemoveDirectoryW(path.c_str()) && whole;
        }
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
    return whole;
}
#else
struct Descriptor {
    int fd;
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

/// The folder `name` in the folder open at `parent`, opened only if it is a folder and not a link.
inline int openFolder(int parent, const char* name) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(parent, name, flags);
    if (fd < 0 && errno == EACCES && ::fchmodat(parent, name, 0700, AT_SYMLINK_NOFOLLOW) == 0) {
        fd = ::openat(parent, name, flags);  // a test took its own folder's rights away
    }
    return fd;
}

/// Empties the folder open at `folder`; false if something stayed.
inline bool removeInside(int folder) {
    ::fchmod(folder, 0700);  // without write rights nothing in it could go
    std::vector<std::string> names;
    {
        DIR* listing = ::fdopendir(::dup(folder));
        if (listing == nullptr) return false;
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(listing);
    }
    bool whole = true;
    for (const auto& name : names) {
        // unlinkat removes a link itself, whatever it names; only a folder refuses.
        if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) continue;
        const Descriptor inner(openFolder(folder, name.c_str()));
        whole = inner.fd >= 0 && removeInside(inner.fd) && ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 && whole;
    }
    return whole;
}
#endif

}  // namespace remove_tree_detail

/// Removes `folder` as above. Throws when it refuses or could not remove everything.
inline void removeTree(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    const auto name = folder.filename();
    if (name.empty() || name == "." || name == "..") {
        throw fs::filesystem_error("not a folder's own name", folder, std::make_error_code(std::errc::invalid_argument));
    }
#ifdef _WIN32
    if (linux_shell::available()) {
        // The folder's parent resolved lies at or below the resolved temporary folder, and the
        // folder itself is a folder, not a link: so it lies strictly inside.
        const auto status = linux_shell::run(
            R"(t=$(realpath -e -- "$1") && p=$(realpath -e -- "$2") || exit 2
case $p/ in "$t"/*) ;; *) exit 3 ;; esac
[ -d "$p/$3" ] && [ ! -L "$p/$3" ] || exit 4
rm -rf -- "$p/$3" && [ ! -e "$p/$3" ])",
            {linux_shell::unixName(fs::temp_directory_path()), linux_shell::unixName(fs::absolute(folder).parent_path()),
             name.string()});
        if (status == 0) return;
        throw fs::filesystem_error(status == 3 ? "not inside the temporary folder" : "cannot remove", folder,
                                   std::make_error_code(std::errc::operation_not_permitted));
    }
    const auto resolved = fs::canonical(folder);
    const auto rest = resolved.lexically_relative(fs::canonical(fs::temp_directory_path()));
    const bool inside = !rest.empty() && rest != "." && *rest.begin() != "..";
    const auto attributes = ::GetFileAttributesW(resolved.c_str());
    if (!inside || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        throw fs::filesystem_error("not a folder inside the temporary folder", folder,
                                   std::make_error_code(std::errc::operation_not_permitted));
    }
    if (!remove_tree_detail::removeInside(resolved.wstring()) || !::RemoveDirectoryW(resolved.c_str())) {
        throw fs::filesystem_error("cannot remove everything", folder,
                                   std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
    }
#else
    using remove_tree_detail::Descriptor;
    // From the resolved temporary folder down, one folder at a time, none of them a link.
    const auto temporary = fs::canonical(fs::temp_directory_path());
    const auto below = fs::canonical(fs::absolute(folder).parent_path()).lexically_relative(temporary);
    if (below.empty() || *below.begin() == "..") {
        throw fs::filesystem_error("not inside the temporary folder", folder,
                                   std::make_error_code(std::errc::operation_not_permitted));
    }
    auto parent = std::make_unique<Descriptor>(::open(temporary.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const auto& step : below) {
        if (parent->fd < 0 || step == ".") continue;
        parent = std::make_unique<Descriptor>(remove_tree_detail::openFolder(parent->fd, step.c_str()));
    }
    const Descriptor target(parent->fd < 0 ? -1 : remove_tree_detail::openFolder(parent->fd, name.c_str()));
    if (target.fd < 0) {
        throw fs::filesystem_error("not a folder inside the temporary folder", folder,
                                   std::error_code(errno, std::generic_category()));
    }
    if (!remove_tree_detail::removeInside(target.fd) || ::unlinkat(parent->fd, name.c_str(), AT_REMOVEDIR) != 0) {
        throw fs::filesystem_error("cannot remove everything", folder, std::error_code(errno, std::generic_category()));
    }
#endif
}

}  // namespace tarvel::test
