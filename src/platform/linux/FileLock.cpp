#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

namespace tarvel::platform {

// The lock lives on the folder, not on the file: a replaced file is a new inode, and a process
// waiting on the old one would go ahead beside the new holder. A folder needs no lock file and
// can be locked by anyone who can read it.

std::error_code FileUpdateLock::acquire(const std::filesystem::path& file, std::chrono::milliseconds patience) {
    release();
    const auto folder = file.parent_path();
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {errno, std::generic_category()};
    // flock cannot wait with a limit; a holder keeps it only for one read-modify-write, so
    // asking again after short pauses costs little.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    auto pause = std::chrono::microseconds(100);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        if (reason != EWOULDBLOCK && reason != EINTR) {
            ::close(fd);
            return {reason, std::generic_category()};
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            return std::make_error_code(std::errc::timed_out);
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
    handle = fd;
    return {};
}

void FileUpdateLock::release() {
    if (handle < 0) return;
    ::close(static_cast<int>(std::exchange(handle, -1)));  // closing the descriptor drops the lock
}

}  // namespace tarvel::platform
