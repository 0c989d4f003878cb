/*
 * Opens a folder below a base one name at a time without following links, then lists, replaces,
 * removes and compares entries by name against that folder's descriptor, so a link swapped into
 * the way is refused rather than followed. open walks the names with openat and O_NOFOLLOW and
 * keeps only the deepest descriptor in held. Every other call works from held.back(), so it needs
 * a successful open first. A link met on the way ends open with the too-many-links error and sets
 * link to the path up to it; replaceFile and removeFile give the same error for a link at the
 * name.
 */
#include "platform/LinkFreeFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/DurableReplace.h"

namespace fs = std::filesystem;

namespace tarvel::platform {
namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

// The error given for any link met, whatever errno the failed call itself left.
const std::error_code kLink = std::make_error_code(std::errc::too_many_symbolic_link_levels);

bool isLinkAt(int folder, const char* name) {
    struct stat status {};
    return ::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

LinkFreeFolder::Entry::Kind kindOf(mode_t mode) {
    if (S_ISREG(mode)) return LinkFreeFolder::Entry::FILE;
    if (S_ISDIR(mode)) return LinkFreeFolder::Entry::FOLDER;
    if (S_ISLNK(mode)) return LinkFreeFolder::Entry::LINK;
    return LinkFreeFolder::Entry::OTHER;
}

}  // namespace

void LinkFreeFolder::close() {
    for (const auto fd : held) ::close(static_cast<int>(fd));
    held.clear();
}

std::error_code LinkFreeFolder::open(const fs::path& base, const fs::path& relative, bool create,
                                     LinkFreeFolder& folder, fs::path& link) {
    folder = LinkFreeFolder();
    link.clear();
    // An absolute path is refused: walking it would yield "/" as a name, and base / relative would
    // drop base altogether.
    if (relative.has_root_path()) return std::make_error_code(std::errc::invalid_argument);
    // The base as the user set it up, links in its path followed.
    const int opened = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) return lastError();
    LinkFreeFolder reaching;
    reaching.held.push_back(opened);
    fs::path reached = base;
    for (const auto& name : relative) {
        if (name.empty() || name == ".") continue;
        // ".." is refused rather than resolved, so the walk can never climb above base.
        if (name == "..") return std::make_error_code(std::errc::invalid_argument);
        reached /= name;
        const int at = static_cast<int>(reaching.held.back());
        // Made here, in the folder above, never through a link; one already there is opened below
        // like any other name.
        if (create && ::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) return lastError();
        // With O_NOFOLLOW, a link at this name fails instead of being entered; with O_DIRECTORY, a
        // file fails too.
        const int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            const auto error = lastError();
            // The name is checked for a link only after a failure, so a missing name or a plain
            // file keeps its own errno; link then holds the path through the link itself, e.g.
            // base/a/b when b is the link.
            if (isLinkAt(at, name.c_str())) {
                link = reached;
                return kLink;
            }
            return error;
        }
        ::close(at);
        // The folder above is closed once the next one is open, so held keeps a single descriptor:
        // the deepest folder reached.
        reaching.held.back() = next;
    }
    reaching.named = base / relative;
    folder = std::move(reaching);
    return {};
}

std::error_code LinkFreeFolder::list(std::vector<Entry>& entries) const {
    entries.clear();
    const int fd = static_cast<int>(held.back());
    // A directory stream owns its descriptor; the folder keeps its own.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return lastError();
    DIR* stream = ::fdopendir(copy);
    // If fdopendir fails, the copy is still ours to close; once it succeeds, closedir closes it.
    if (stream == nullptr) {
        const auto error = lastError();
        ::close(copy);
        return error;
    }
    ::rewinddir(stream);  // the copy shares the position of every earlier listing
    std::error_code error;
    for (;;) {
        // readdir returns null both at the end and on error, so errno is cleared first and only a
        // set errno marks an error.
        errno = 0;
        const dirent* found = ::readdir(stream);
        if (found == nullptr) {
            if (errno != 0) error = lastError();
            break;
        }
        if (std::strcmp(found->d_name, ".") == 0 || std::strcmp(found->d_name, "..") == 0) continue;
        struct stat status {};
        if (::fstatat(fd, found->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        Entry entry;
        entry.name = found->d_name;
        entry.kind = kindOf(status.st_mode);
        // st_mtim seconds and nanoseconds are summed and cast to the system clock's tick, e.g. 10
        // s and 500 ns give 10'000'000'500 ns.
        entry.modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
        entries.push_back(std::move(entry));
    }
    ::closedir(stream);
    return error;
}

std::error_code LinkFreeFolder::replaceFile(const std::string& name, std::string_view bytes,
                                            const std::function<std::string()>& temporaryName) const {
    const int fd = static_cast<int>(held.back());
    auto error = linux_files::replaceContentAt(fd, name, bytes, temporaryName);
    // The link check runs only after a failure, turning that error into kLink when a link now sits
    // at the name.
    if (error && isLinkAt(fd, name.c_str())) error = kLink;
    return error;
}

std::error_code LinkFreeFolder::removeFile(const std::string& name) const {
    const int fd = static_cast<int>(held.back());
    struct stat status {};
    if (::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return lastError();
    // A link is reported as kLink, and a folder or any other non-regular kind as an invalid
    // argument, before anything is unlinked.
    if (S_ISLNK(status.st_mode)) return kLink;
    if (!S_ISREG(status.st_mode)) return std::make_error_code(std::errc::invalid_argument);
    // By name in this folder: a link put there since is removed itself, never what it leads to.
    if (::unlinkat(fd, name.c_str(), 0) != 0) return lastError();
    return {};
}

// True only when both names exist here, neither through a link, and share device and inode, as two
// hard links to one file do; any failed lookup gives false.
bool LinkFreeFolder::sameFile(const std::string& first, const std::string& second) const {
    const int fd = static_cast<int>(held.back());
    struct stat one {};
    struct stat two {};
    return ::fstatat(fd, first.c_str(), &one, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstatat(fd, second.c_str(), &two, AT_SYMLINK_NOFOLLOW) == 0 && one.st_dev == two.st_dev &&
           one.st_ino == two.st_ino;
}

}  // namespace tarvel::platform
