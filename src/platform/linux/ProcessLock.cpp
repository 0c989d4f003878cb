#include "platform/ProcessLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarvel::platform {
namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

// O_NONBLOCK: a FIFO placed at the name must not hold the open up; it is refused right after.
int openNoLink(const std::filesystem::path& file, int access) {
    return ::open(file.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
}

}  // namespace

// flock, not fcntl locks: those of one process never exclude each other, and any close of the
// file by the process (a read of the record, say) would drop them.
std::error_code ProcessLock::acquire(const std::filesystem::path& file) {
    release();
    const int fd = openNoLink(file, O_RDWR | O_CREAT);
    if (fd < 0) return lastError();
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return std::make_error_code(std::errc::invalid_argument);
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        if (reason == EINTR) continue;
        ::close(fd);
        if (reason == EWOULDBLOCK) return std::make_error_code(std::errc::device_or_resource_busy);
        return {reason, std::generic_category()};
    }
    handle = fd;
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

std::optional<std::string> ProcessLock::readRecord(const std::filesystem::path& file) {
    const int fd = openNoLink(file, O_RDONLY);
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

}  // namespace tarvel::platform
