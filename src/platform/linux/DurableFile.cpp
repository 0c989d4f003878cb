#include "platform/DurableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/linux/DurableReplace.h"

namespace tarvel::platform {
namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

std::error_code writeAll(int fd, std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
        const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (written < 0) {
            if (errno == EINTR) continue;
            return lastError();
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
        offset += written;
    }
    return {};
}

// A full disk may show only at fsync or close, so both are checked; the descriptor is closed
// in every case.
std::error_code syncAndClose(int fd, std::error_code error) {
    if (!error && ::fsync(fd) != 0) error = lastError();
    if (::close(fd) != 0 && !error) error = lastError();
    return error;
}

// Best effort: some file systems refuse fsync on a folder, and the rename has happened anyway.
void syncFolder(int folder) { (void)::fsync(folder); }

// The new content over the old, then cut to its length: a crash in between leaves a mix, which
// is why this is only the way out when no new file can be made. Only a file with no other name:
// the same bytes would be written into each of its names, someone else's document among them.
std::error_code writeInPlace(int fd, const struct stat& old, std::string_view bytes) {
    std::error_code error;
    if (old.st_nlink != 1) error = std::make_error_code(std::errc::too_many_links);
    // Opened without waiting; written as any file is.
    const int flags = error ? 0 : ::fcntl(fd, F_GETFL);
    if (!error && (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) error = lastError();
    if (error) {
        ::close(fd);
        return error;
    }
    error = writeAll(fd, bytes, 0);
    if (!error && ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) error = lastError();
    return syncAndClose(fd, error);
}

// Made owner-only, then given the old file's owner and mode; if either fails the file stays
// closer than the old one, never more open. Only the permission bits are kept: a setuid or
// setgid bit would make a replaced program run with its owner's rights whatever it now holds.
// Root keeps the old owner and group, so a user's file stays the user's; any other process
// cannot give a file away, and the new file is its own.
void keepModeAndOwner(int fd, const struct stat& old) {
    if (::geteuid() == 0) (void)::fchown(fd, old.st_uid, old.st_gid);
    (void)::fchmod(fd, old.st_mode & 0777);
}

}  // namespace

namespace linux_files {

std::error_code replaceContentAt(int folder, const std::string& name, std::string_view bytes,
                                 const std::function<std::string()>& temporaryName) {
    // Opening the old file for writing asks the system whether this process may write it, as an
    // in-place write would; non-blocking, so a FIFO without a reader cannot stop us.
    const int existing = ::openat(folder, name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    if (existing < 0 && errno != ENOENT) return lastError();
    struct stat old {};
    if (existing >= 0) {
        std::error_code error;
        if (::fstat(existing, &old) != 0) {
            error = lastError();
        } else if (!S_ISREG(old.st_mode)) {
            error = std::make_error_code(std::errc::invalid_argument);
        }
        if (error) {
            ::close(existing);
            return error;
        }
    }

    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = temporaryName();
        fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                      existing < 0 ? 0666 : 0600);
        if (fd < 0 && errno != EEXIST) break;  // a name another writer holds only means another name
    }
    if (fd < 0) {
        const auto error = lastError();
        if (existing < 0) return error;
        if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
            return writeInPlace(existing, old, bytes);
        }
        ::close(existing);
        return error;
    }
    if (existing >= 0) {
        keepModeAndOwner(fd, old);
        ::close(existing);
    }

    std::error_code error = syncAndClose(fd, writeAll(fd, bytes, 0));
    // A rename takes the name itself: whatever stands there now (a link too) is replaced, and
    // nothing it may lead to is touched.
    if (!error && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) error = lastError();
    if (error) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return error;
    }
    syncFolder(folder);
    return {};
}

}  // namespace linux_files

// In the folder as named (links on its way followed: the user's), the file's own name in it: the
// checks, an in-place write and the rename all meet the same folder, and a link at the name
// itself is not written through.
std::error_code replaceFileContent(const std::filesystem::path& path, std::string_view bytes,
                                   const std::function<std::filesystem::path()>& temporaryName) {
    const auto parent = path.parent_path();
    const int folder = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return lastError();
    const auto error = linux_files::replaceContentAt(
        folder, path.filename().native(), bytes, [&temporaryName] { return temporaryName().filename().native(); });
    ::close(folder);
    return error;
}

std::error_code readFileContent(const std::filesystem::path& path, ContentSink& sink) {
    // Non-blocking: opening a FIFO without a writer would wait for one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return lastError();
    std::error_code error;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        error = lastError();
    } else if (S_ISDIR(status.st_mode)) {
        error = std::make_error_code(std::errc::is_a_directory);
    } else if (!S_ISREG(status.st_mode)) {
        error = std::make_error_code(std::errc::invalid_argument);
    }
    if (!error) sink.reserve(static_cast<std::size_t>(status.st_size));
    // Up to the end, not the size: a file may grow meanwhile, and system files report none.
    char chunk[65536];
    while (!error) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            error = lastError();
        } else if (got == 0) {
            break;
        } else {
            sink.append(chunk, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    return error;
}

std::string textFileBytes(std::string text) { return text; }

std::string textFromFileBytes(std::string bytes) { return bytes; }

}  // namespace tarvel::platform
