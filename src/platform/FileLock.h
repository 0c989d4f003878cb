#pragma once
// Keeps the updates of one file by different processes apart.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

namespace tarvel::platform {

/// While one holder has the lock of a file, every other process that asks for the lock of that
/// file waits. Advisory: it keeps out only those who ask. Locks of one process taken through
/// different objects exclude each other too (on Windows only those of different threads: keep
/// one lock on the thread that took it). Released when the object goes.
class FileUpdateLock {
public:
    FileUpdateLock() = default;
    ~FileUpdateLock() { release(); }
    FileUpdateLock(FileUpdateLock&& other) noexcept : handle(std::exchange(other.handle, -1)) {}
    FileUpdateLock& operator=(FileUpdateLock&&) = delete;
    FileUpdateLock(const FileUpdateLock&) = delete;
    FileUpdateLock& operator=(const FileUpdateLock&) = delete;

    /// Waits, at most `patience`, until this object holds the lock of `file`. The file need not
    /// exist, its folder must. std::errc::timed_out when another holder kept it all that time.
    std::error_code acquire(const std::filesystem::path& file, std::chrono::milliseconds patience);
    /// Gives the lock up; nothing happens when none is held.
    void release();

private:
    std::intptr_t handle = -1;
};

}  // namespace tarvel::platform
