#pragma once
// What tells one version of a file from another without reading it: which file stands at the
// path, its size and its times. A change of the content gives another look unless it keeps the
// size and comes within the same tick of the file system's clock as the change before it: a
// look taken well after the last change (see fileClockNow) tells every later change.

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace tarvel::platform {

struct FileLook {
    bool exists = false;
    std::uint64_t volume = 0;  ///< with `index`: which file (a file replaced by a rename is another)
    std::uint64_t index = 0;
    std::uint64_t size = 0;
    /// The last write and the last change of the file's content or attributes (Linux: ctime,
    /// which no process can set back; 0 where the system keeps none), in nanoseconds since
    /// 1970 on the file clock.
    std::int64_t modified = 0;
    std::int64_t changed = 0;

    friend bool operator==(const FileLook& a, const FileLook& b) {
        return a.exists == b.exists && a.volume == b.volume && a.index == b.index && a.size == b.size &&
               a.modified == b.modified && a.changed == b.changed;
    }
    friend bool operator!=(const FileLook& a, const FileLook& b) { return !(a == b); }
};

/// The look of what stands at `path`, links followed; a look with `exists` false when nothing
/// does (no error). Other failures (a file on the path's way, no permission) with their code.
std::error_code lookAtFile(const std::filesystem::path& path, FileLook& look);

/// Now on the clock the system stamps files with, as FileLook's times. The stamps may lag it
/// by the file system's tick (up to 2 s on FAT) and the kernel's (milliseconds).
std::int64_t fileClockNow();

}  // namespace tarvel::platform
