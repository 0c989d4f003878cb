#pragma once
// A lock that one process holds for as long as it lives, on a lock file of the program's own:
// the system gives it up when the holder ends, however it ends (kill -9 and a crash included),
// so no stale lock is ever left to clear by hand.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace tarvel::platform {

/// One holder at a time, among processes and among objects of one process. The lock file is
/// opened (made when missing, never truncated) without following a link: a link or anything but
/// a regular file at its name is refused, not locked through.
class ProcessLock {
public:
    ProcessLock() = default;
    ~ProcessLock() { release(); }
    ProcessLock(ProcessLock&& other) noexcept : handle(std::exchange(other.handle, -1)) {}
    /// Gives up the lock held here, then holds the other's.
    ProcessLock& operator=(ProcessLock&& other) noexcept {
        if (this != &other) {
            release();
            handle = std::exchange(other.handle, -1);
        }
        return *this;
    }
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;

    /// Takes the lock of `file` without waiting; the folder must exist. device_or_resource_busy
    /// while another holds it; the system's reason when the file cannot be opened for writing
    /// (permission_denied, read_only_file_system, too_many_symbolic_link_levels for a link...).
    std::error_code acquire(const std::filesystem::path& file);
    /// Gives the lock up (the file stays); nothing happens when none is held.
    void release();
    bool held() const { return handle != -1; }

    /// Replaces the lock file's content with `text`, for others to read while the lock is held.
    /// Only a file of this process's user with no second name is written: a file someone else
    /// linked in under the lock's name keeps its content. Errors are the caller's to ignore.
    std::error_code record(std::string_view text);

    /// What the holder of `file` recorded (at most a few hundred bytes), read without the lock
    /// and without following a link; nothing when it cannot be read.
    static std::optional<std::string> readRecord(const std::filesystem::path& file);

private:
    std::intptr_t handle = -1;
};

}  // namespace tarvel::platform
