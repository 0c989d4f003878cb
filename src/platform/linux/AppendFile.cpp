#include "platform/AppendFile.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace fs = std::filesystem;

namespace tarvel::platform {
namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

std::error_code kindError(mode_t mode) {
    if (S_ISLNK(mode)) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    if (S_ISDIR(mode)) return std::make_error_code(std::errc::is_a_directory);
    return std::make_error_code(std::errc::invalid_argument);
}

void describe(const struct stat& status, FileFacts& facts) {
    if (S_ISREG(status.st_mode)) {
        facts.kind = FileFacts::FILE;
    } else if (S_ISLNK(status.st_mode)) {
        facts.kind = FileFacts::LINK;
    } else {
        facts.kind = FileFacts::OTHER;
    }
    facts.links = static_cast<std::uint64_t>(status.st_nlink);
    facts.size = static_cast<std::uint64_t>(status.st_size);
    facts.identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// The name opened as itself and without waiting: O_NOFOLLOW refuses a link (a dangling one too,
// where O_CREAT would make its target), O_NONBLOCK keeps a FIFO without a reader or writer from
// holding the caller. What was opened is judged by its descriptor, so a swap after the look
// at the name changes nothing.
std::error_code openAsItself(int folder, const char* name, int flags, int& fd) {
    fd = -1;
    // Only a regular file is opened at all where it can be told first: opening a device may
    // already do something.
    struct stat status {};
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(status.st_mode)) return kindError(status.st_mode);
    } else if (errno != ENOENT) {
        return lastError();
    }
    const int opened = ::openat(folder, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (opened < 0) {
        // A FIFO made meanwhile, opened for writing without a reader.
        if (errno == ENXIO) return std::make_error_code(std::errc::invalid_argument);
        return lastError();
    }
    std::error_code error;
    if (::fstat(opened, &status) != 0) {
        error = lastError();
    } else if (!S_ISREG(status.st_mode)) {
        error = kindError(status.st_mode);
    }
    if (error) {
        ::close(opened);
        return error;
    }
    fd = opened;
    return {};
}

std::error_code readHeadOf(int fd, std::size_t size, std::string& head) {
    head.assign(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        const ssize_t read = ::pread(fd, head.data() + got, size - got, static_cast<off_t>(got));
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) {
            head.clear();
            return lastError();
        }
        if (read == 0) break;
        got += static_cast<std::size_t>(read);
    }
    head.resize(got);
    return {};
}

}  // namespace

std::error_code AppendFile::append(const char* data, std::size_t size) const {
    const int fd = static_cast<int>(handle);
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return lastError();
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

std::error_code AppendFile::truncate() const {
    // Appending puts the next bytes at the new end, the file's start.
    return ::ftruncate(static_cast<int>(handle), 0) == 0 ? std::error_code() : lastError();
}

std::error_code AppendFile::facts(FileFacts& facts) const {
    struct stat status {};
    if (::fstat(static_cast<int>(handle), &status) != 0) return lastError();
    describe(status, facts);
    return {};
}

std::error_code AppendFile::readHead(std::size_t size, std::string& head) const {
    return readHeadOf(static_cast<int>(handle), size, head);
}

void AppendFile::close() {
    if (isOpen()) ::close(static_cast<int>(handle));
    handle = kClosed;
}

void AppendFolder::close() {
    if (isOpen()) ::close(static_cast<int>(handle));
    handle = kClosed;
}

std::error_code AppendFolder::open(const fs::path& folder, bool create, AppendFolder& opened) {
    opened = AppendFolder();
    std::error_code error;
    if (create) fs::create_directories(folder, error);
    if (error) return error;
    // The folder as the user set it up, links in its path followed.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return lastError();
    opened.handle = fd;
    opened.named = folder;
    return {};
}

std::error_code AppendFolder::openAppend(const fs::path& name, AppendFile& file) const {
    file = AppendFile();
    int fd = -1;
    if (const auto error = openAsItself(static_cast<int>(handle), name.c_str(), O_RDWR | O_APPEND | O_CREAT, fd)) {
        return error;
    }
    AppendFile opened;
    opened.handle = fd;
    FileFacts facts;
    if (const auto error = opened.facts(facts)) return error;
    if (facts.links != 1) return std::make_error_code(std::errc::too_many_links);
    // Blocking again: a regular file's writes wait for the disk as they should.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return lastError();
    file = std::move(opened);
    return {};
}

std::error_code AppendFolder::facts(const fs::path& name, FileFacts& facts) const {
    facts = FileFacts();
    struct stat status {};
    if (::fstatat(static_cast<int>(handle), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? std::error_code() : lastError();
    }
    describe(status, facts);
    return {};
}

std::error_code AppendFolder::readHead(const fs::path& name, std::size_t size, std::string& head) const {
    head.clear();
    int fd = -1;
    if (const auto error = openAsItself(static_cast<int>(handle), name.c_str(), O_RDONLY, fd)) return error;
    const auto error = readHeadOf(fd, size, head);
    ::close(fd);
    return error;
}

std::error_code AppendFolder::rename(const fs::path& from, const fs::path& to) const {
    const int fd = static_cast<int>(handle);
    if (::renameat2(fd, from.c_str(), fd, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return lastError();
    // A file system without the flag: the look and the rename are two steps there.
    struct stat status {};
    if (::fstatat(fd, to.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        return std::make_error_code(std::errc::file_exists);
    }
    if (errno != ENOENT) return lastError();
    return ::renameat(fd, from.c_str(), fd, to.c_str()) == 0 ? std::error_code() : lastError();
}

std::error_code AppendFolder::remove(const fs::path& name) const {
    return ::unlinkat(static_cast<int>(handle), name.c_str(), 0) == 0 ? std::error_code() : lastError();
}

}  // namespace tarvel::platform
