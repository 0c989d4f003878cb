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
/// opened (made when missing, never truncated) in its folder without following a link and
/// without waiting: a link, anything but a regular file, or a file with a second name at its
/// name is refused, not locked through.
class ProcessLock {
public:
    ProcessLock() = default;
    ~ProcessLock() { release(); }
    ProcessLock(ProcessLock&& other) noexcept : handle(std::exchange(other.handle, -1)), identity(other.identity) {}
    /// Gives up the lock held here, then holds the other's.
    ProcessLock& operator=(ProcessLock&& other) noexcept {
        if (this != &other) {
            release();
            handle = std::exchange(other.handle, -1);
            identity = other.identity;
        }
        return *this;
    }
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;

    /// Takes the lock of `file` without waiting; the folder must exist. device_or_resource_busy
    /// while another holds it; too_many_symbolic_link_levels for a link at the name,
    /// invalid_argument for no regular file, too_many_links for a file with another name as
    /// well; the system's reason when the file cannot be opened (permission_denied,
    /// read_only_file_system...). Linux: an existing file this process may only read (one a run
    /// as root left) is locked through a descriptor for reading; its record then stays as it was.
    std::error_code acquire(const std::filesystem::path& file);
    /// Gives the lock up (the file stays); nothing happens when none is held.
    void release();
    bool held() const { return handle != -1; }

    /// Replaces the lock file's content with `text`, for others to read while the lock is held.
    /// Only a file of this process's user with no second name is written: a file someone else
    /// linked in under the lock's name keeps its content. Errors are the caller's to ignore.
    std::error_code record(std::string_view text);

    /// What stands at a lock file's name, beside the file held.
    enum class Found {
        HELD,     ///< the file held
        OTHER,    ///< another file, or none: its folder was moved, removed or replaced, or the file
        UNKNOWN,  ///< it cannot be looked at (no permission...)
    };
    /// Whether `file` (its folders followed as named, its own name not) is still the file held,
    /// by identity (Linux: device and inode; Windows: volume and file index). OTHER while none is
    /// held.
    Found lookAt(const std::filesystem::path& file) const;

    /// What the holder of `file` recorded (at most a few hundred bytes), read without the lock
    /// and without following a link; nothing when it cannot be read.
    static std::optional<std::string> readRecord(const std::filesystem::path& file);
    /// The process that holds the lock of `file`, as the system tells it; nothing where it does
    /// not (Windows), or when no process holds it. A record may be older than its holder: one
    /// that may not write the file cannot replace what an earlier holder recorded.
    static std::optional<unsigned long> holderProcess(const std::filesystem::path& file);
    /// The name of the user who owns `file` (Windows: "DOMAIN\\user"), or nothing when the
    /// system cannot tell it; its own name is not followed.
    static std::optional<std::string> ownerName(const std::filesystem::path& file);

private:
    /// Which file a name leads to: Linux device and inode, Windows volume serial and file index.
    struct FileIdentity {
        std::uint64_t volume = 0;
        std::uint64_t file = 0;
        bool operator==(const FileIdentity& other) const { return volume == other.volume && file == other.file; }
    };

    std::intptr_t handle = -1;
    /// The file held, as it was when the lock was taken (wine forgets the volume of a handle
    /// whose folder has been moved).
    FileIdentity identity;
};

}  // namespace tarvel::platform
