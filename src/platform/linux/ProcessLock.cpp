#include "platform/ProcessLock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <vector>

namespace tarvel::platform {
namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

// The folder as named (links on its way followed: the user's), the lock file's own name in it.
int openFolderOf(const std::filesystem::path& file) {
    const auto folder = file.parent_path();
    return ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// O_NONBLOCK: a FIFO placed at the name must not hold the open up; it is refused right after,
// and a file that is kept waits again as any file does.
int openNoLinkAt(int folder, const std::filesystem::path& file, int access) {
    return ::openat(folder, file.filename().c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
}

// Only a regular file with no other name is the lock's: a hard link to someone's file would
// otherwise be locked and, with its record, written.
std::error_code keepOnlyOwnFile(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return lastError();
    if (!S_ISREG(status.st_mode)) return std::make_error_code(std::errc::invalid_argument);
    if (status.st_nlink != 1) return std::make_error_code(std::errc::too_many_links);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return lastError();
    return {};
}

// A lock of /proc/locks: "1: FLOCK  ADVISORY  WRITE 4711 08:01:1234 0 EOF"; a waiter's line
// has "->" after the number, and a holder out of this process's sight shows as process 0.
struct FlockLine {
    unsigned long pid = 0;
    std::string device;  // "08:01"
    unsigned long inode = 0;
};

std::optional<FlockLine> parseFlockLine(const std::string& line) {
    char kind[16] = {};
    long pid = 0;
    unsigned int major = 0;
    unsigned int minor = 0;
    unsigned long inode = 0;
    if (std::sscanf(line.c_str(), "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &major, &minor, &inode) != 5) {
        return std::nullopt;
    }
    if (std::string(kind) != "FLOCK" || pid <= 0) return std::nullopt;
    char device[32];
    std::snprintf(device, sizeof device, "%02x:%02x", major, minor);
    return FlockLine{static_cast<unsigned long>(pid), device, inode};
}

}  // namespace

// flock, not fcntl locks: those of one process never exclude each other, and any close of the
// file by the process (a read of the record, say) would drop them. flock also takes a
// descriptor opened for reading only.
std::error_code ProcessLock::acquire(const std::filesystem::path& file) {
    release();
    const int folder = openFolderOf(file);
    if (folder < 0) return lastError();
    int fd = openNoLinkAt(folder, file, O_RDWR | O_CREAT);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
        const auto refused = lastError();
        fd = openNoLinkAt(folder, file, O_RDONLY);
        if (fd < 0) errno = refused.value();  // the reason to tell is the first one
    }
    const auto opened = fd < 0 ? lastError() : std::error_code();
    ::close(folder);
    if (opened == std::errc::is_a_directory) return std::make_error_code(std::errc::invalid_argument);
    if (opened) return opened;
    if (const auto error = keepOnlyOwnFile(fd)) {
        ::close(fd);
        return error;
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        if (reason == EINTR) continue;
        ::close(fd);
        if (reason == EWOULDBLOCK) return std::make_error_code(std::errc::device_or_resource_busy);
        return {reason, std::generic_category()};
    }
    struct stat status {};
    (void)::fstat(fd, &status);  // it answered just before
    handle = fd;
    identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
    return {};
}

void ProcessLock::release() {
    if (handle < 0) return;
    ::close(static_cast<int>(std::exchange(handle, -1)));  // closing the descriptor drops the lock
}

std::error_code ProcessLock::record(std::string_view text) {
    if (handle < 0) return std::make_error_code(std::errc::bad_file_descriptor);
    const int fd = static_cast<int>(handle);
    struct stat status {};
    if (::fstat(fd, &status) != 0) return lastError();
    // A hard link to another file (root may open one it does not own) is not ours to change.
    if (status.st_nlink != 1 || status.st_uid != ::geteuid()) {
        return std::make_error_code(std::errc::operation_not_permitted);
    }
    if (::ftruncate(fd, 0) != 0) return lastError();
    for (off_t at = 0; !text.empty();) {
        const auto written = ::pwrite(fd, text.data(), text.size(), at);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return written < 0 ? lastError() : std::make_error_code(std::errc::io_error);
        text.remove_prefix(static_cast<std::size_t>(written));
        at += written;
    }
    return {};
}

ProcessLock::Found ProcessLock::lookAt(const std::filesystem::path& file) const {
    if (handle < 0) return Found::OTHER;
    struct stat there {};
    if (::fstatat(AT_FDCWD, file.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
        // Nothing at the name, or no folder on the way to it any more.
        return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? Found::OTHER : Found::UNKNOWN;
    }
    const FileIdentity found{static_cast<std::uint64_t>(there.st_dev), static_cast<std::uint64_t>(there.st_ino)};
    return found == identity ? Found::HELD : Found::OTHER;
}

std::optional<std::string> ProcessLock::readRecord(const std::filesystem::path& file) {
    const int folder = openFolderOf(file);
    if (folder < 0) return std::nullopt;
    const int fd = openNoLinkAt(folder, file, O_RDONLY);
    ::close(folder);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    std::optional<std::string> text;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        char buffer[512];
        const auto got = ::read(fd, buffer, sizeof buffer);
        if (got >= 0) text = std::string(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

std::optional<unsigned long> ProcessLock::holderProcess(const std::filesystem::path& file) {
    struct stat status {};
    if (::fstatat(AT_FDCWD, file.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    char device[32];
    std::snprintf(device, sizeof device, "%02x:%02x", ::major(status.st_dev), ::minor(status.st_dev));
    // An overlay file system may show its files under another device than their locks: then the
    // inode alone names the file, as long as no other lock has that number.
    std::vector<FlockLine> sameInode;
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        const auto lock = parseFlockLine(line);
        if (!lock || lock->inode != static_cast<unsigned long>(status.st_ino)) continue;
        if (lock->device == device) return lock->pid;
        sameInode.push_back(*lock);
    }
    if (sameInode.size() == 1) return sameInode.front().pid;
    return std::nullopt;
}

std::optional<std::string> ProcessLock::ownerName(const std::filesystem::path& file) {
    struct stat status {};
    if (::fstatat(AT_FDCWD, file.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(status.st_uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return "user " + std::to_string(status.st_uid);  // a user the system has no name for
    }
    return std::string(found->pw_name);
}

}  // namespace tarvel::platform
