/*
 * Fills a FileLook from stat with the file's device and inode as its identity, its size, and its
 * modification and status-change times as nanoseconds since the epoch; fileClockNow reads the
 * realtime clock on that same scale, so the two can be compared.
 */
#include "platform/FileLook.h"

#include <sys/stat.h>
#include <time.h>

#include <cerrno>

namespace tarvel::platform {
namespace {

std::int64_t nanoseconds(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

std::error_code lookAtFile(const std::filesystem::path& path, FileLook& look) {
    look = FileLook();
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        // A missing file is no error: look stays reset and exists stays false.
        if (errno == ENOENT) return {};
        return {errno, std::generic_category()};
    }
    look.exists = true;
    look.volume = static_cast<std::uint64_t>(status.st_dev);
    look.index = static_cast<std::uint64_t>(status.st_ino);
    look.size = static_cast<std::uint64_t>(status.st_size);
    look.modified = nanoseconds(status.st_mtim);
    look.changed = nanoseconds(status.st_ctim);
    return {};
}

std::int64_t fileClockNow() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

}  // namespace tarvel::platform
