/*
 * Describes a path as the system resolves it, links followed: its volume, file index, size and
 * times. A file that is not there is no error and leaves the look as a fresh FileLook. Both times
 * and fileClockNow use the same tick conversion, so a file's times and the clock can be compared
 * directly.
 */
#include "platform/FileLook.h"

#include <windows.h>

#include "platform/windows/FileHandle.h"
#include "platform/windows/SystemError.h"

namespace tarvel::platform {
namespace {

// FILETIME counts 100 ns from 1601; the look counts nanoseconds from 1970.
constexpr std::int64_t kFrom1601To1970 = 116'444'736'000'000'000;

// Zero ticks, a time not kept, stays 0 instead of becoming a large negative number;
// kFrom1601To1970 + 10 ticks gives 1000 ns.
std::int64_t nanoseconds(std::int64_t ticks) { return ticks == 0 ? 0 : (ticks - kFrom1601To1970) * 100; }

std::int64_t ticksOf(const FILETIME& time) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

}  // namespace

std::error_code lookAtFile(const std::filesystem::path& path, FileLook& look) {
    look = FileLook();
    windows::Handle file;
    if (const auto error = windows::openToResolve(path, file)) {
        // Only a missing file counts as an answer; any other failure to open is passed on.
        return error == std::errc::no_such_file_or_directory ? std::error_code() : error;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(file.get(), &information)) return windows::lastError();
    look.exists = true;
    look.volume = information.dwVolumeSerialNumber;
    // Together with the volume serial, the 64-bit index names one file however it is reached.
    look.index = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    look.size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    look.modified = nanoseconds(ticksOf(information.ftLastWriteTime));
    // Kept by NTFS; other file systems give 0.
    FILE_BASIC_INFO basic{};
    if (::GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic)) {
        look.changed = nanoseconds(basic.ChangeTime.QuadPart);
    }
    return {};
}

std::int64_t fileClockNow() {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);  // its tick (about 16 ms) is far below what callers allow for
    return nanoseconds(ticksOf(now));
}

}  // namespace tarvel::platform
