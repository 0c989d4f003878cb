#include "platform/FolderFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <utility>

namespace fs = std::filesystem;

namespace tarvel::platform {
namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

class Descriptor {
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }

    explicit operator bool() const { return fd >= 0; }
    int get() const { return fd; }
    int release() { return std::exchange(fd, -1); }

private:
    int fd;
};

std::error_code kindError(mode_t mode) {
    if (S_ISDIR(mode)) return std::make_error_code(std::errc::is_a_directory);
    if (S_ISLNK(mode)) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return std::make_error_code(std::errc::invalid_argument);
}

}  // namespace

void OpenFile::close() {
    if (isOpen()) ::close(static_cast<int>(handle));
    handle = kClosed;
    bytes = 0;
}

std::error_code OpenFile::readAt(std::uint64_t offset, char* buffer, std::size_t size, std::size_t& got) const {
    got = 0;
    for (;;) {
        const ssize_t read = ::pread(static_cast<int>(handle), buffer, size, static_cast<off_t>(offset));
        if (read >= 0) {
            got = static_cast<std::size_t>(read);
            return {};
        }
        if (errno != EINTR) return lastError();
    }
}

std::error_code openFileInFolder(const fs::path& folder, const fs::path& relative, OpenFile& file) {
    file = OpenFile();
    // Where the folder and the file lie, every link followed: the folder may be a link itself,
    // and a link inside it may lead anywhere within it.
    std::error_code error;
    const auto root = fs::canonical(folder, error);
    if (error) return error;
    const auto target = fs::canonical(folder / relative, error);
    if (error) return error;
    const auto [rootLeft, name] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
    if (rootLeft != root.end()) return std::make_error_code(std::errc::no_such_file_or_directory);
    if (name == target.end()) return std::make_error_code(std::errc::is_a_directory);

    // That resolved path again, one name at a time from the folder's own descriptor and never
    // through a link: a link swapped in since (by rename, at any step) is refused, not followed.
    Descriptor at(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!at) return lastError();
    auto last = name;
    for (auto next = std::next(last); next != target.end(); last = next++) {
        Descriptor inner(::openat(at.get(), last->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!inner) return lastError();
        at = std::move(inner);
    }
    // Only a regular file is opened at all: opening a device may already do something.
    struct stat status {};
    if (::fstatat(at.get(), last->c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return lastError();
    if (!S_ISREG(status.st_mode)) return kindError(status.st_mode);
    // Non-blocking: a pipe swapped in meanwhile would wait for a writer.
    Descriptor opened(::openat(at.get(), last->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!opened) return lastError();
    if (::fstat(opened.get(), &status) != 0) return lastError();
    if (!S_ISREG(status.st_mode)) return kindError(status.st_mode);
    file.handle = opened.release();
    file.bytes = static_cast<std::uint64_t>(status.st_size);
    return {};
}

}  // namespace tarvel::platform
