#include "platform/DurableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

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
void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// The new content over the old, then cut to its length: a crash in between leaves a mix, which
// is why this is only the way out when no new file can be made.
std::error_code writeInPlace(int fd, std::string_view bytes) {
    std::error_code error = writeAll(fd, bytes, 0);
    if (!error && ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) error = lastError();
    return syncAndClose(fd, error);
}

// Made owner-only, then given the old file's owner and mode; if either fails the file stays
// closer than the old one, never more open.
void keepModeAndOwner(int fd, const struct stat& old) {
    if (::geteuid() == 0) (void)::fchown(fd, old.st_uid, old.st_gid);
    (void)::fchmod(fd, old.st_mode & 07777);
}

}  // namespace

std::error_code replaceFileContent(const std::filesystem::path& path, std::string_view bytes,
                                   const std::function<std::filesystem::path()>& temporaryName) {
    // Opening the old file for writing asks the system whether this process may write it, as an
    // in-place write would; non-blocking, so a FIFO without a reader cannot stop us.
    const int existing = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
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

    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = temporaryName();
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, existing < 0 ? 0666 : 0600);
        if (fd < 0 && errno != EEXIST) break;  // a name another writer holds only means another name
    }
    if (fd < 0) {
        const auto error = lastError();
        if (existing < 0) return error;
        if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
            return writeInPlace(existing, bytes);
        }
        ::close(existing);
        return error;
    }
    if (existing >= 0) {
        keepModeAndOwner(fd, old);
        ::close(existing);
    }

    std::error_code error = syncAndClose(fd, writeAll(fd, bytes, 0));
    if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) error = lastError();
    if (error) {
        ::unlink(temporary.c_str());
        return error;
    }
    syncFolder(path.parent_path());
    return {};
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
