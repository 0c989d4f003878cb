#include "platform/FileLock.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>

#include "platform/windows/FileHandle.h"
#include "platform/windows/SystemError.h"

namespace tarvel::platform {
namespace {

// The lock is a named mutex of the session, named after the file's folder as the system resolves
// it (links followed, letters in one case: Windows names are case-blind), as on Linux, where the
// folder itself is locked. A replaced file is a new file, and a lock on the old one would not
// keep out a writer of the new one. The system releases the mutex of a holder that died.

std::error_code resolvedFolder(const std::filesystem::path& file, std::wstring& folder) {
    const auto parent = file.parent_path();
    windows::Handle folderHandle;
    if (const auto error = windows::openToResolve(parent.empty() ? std::filesystem::path(L".") : parent, folderHandle)) {
        return error;
    }
    std::wstring name;
    if (const auto error = windows::finalPath(folderHandle.get(), name)) return error;
    ::CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
    folder = std::move(name);
    return {};
}

// Mutex names may not hold backslashes and are limited in length: the folder goes in as a hash.
std::wstring mutexName(const std::wstring& folder) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const wchar_t c : folder) {
        hash ^= static_cast<std::uint16_t>(c);
        hash *= 1099511628211ull;
    }
    wchar_t digits[17];
    for (int i = 15; i >= 0; --i, hash >>= 4) digits[i] = L"0123456789abcdef"[hash & 0xF];
    digits[16] = L'\0';
    return std::wstring(L"Local\\ZefServer.FileUpdate.") + digits;
}

}  // namespace

// A mutex belongs to the thread that took it: the lock is released on that thread, and a second
// lock of the same folder on that thread would not wait (on Linux it would wait for ever).

std::error_code FileUpdateLock::acquire(const std::filesystem::path& file, std::chrono::milliseconds patience) {
    release();
    std::wstring folder;
    if (const auto error = resolvedFolder(file, folder)) return error;
    const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, mutexName(folder).c_str());
    if (mutex == nullptr) return windows::lastError();
    const auto millis = patience.count() < 0 ? 0 : patience.count() >= INFINITE ? INFINITE - 1 : patience.count();
    switch (::WaitForSingleObject(mutex, static_cast<DWORD>(millis))) {
        case WAIT_OBJECT_0:
        case WAIT_ABANDONED:  // its holder died; the file was replaced whole or not at all
            handle = reinterpret_cast<std::intptr_t>(mutex);
            return {};
        case WAIT_TIMEOUT:
            ::CloseHandle(mutex);
            return std::make_error_code(std::errc::timed_out);
        default: {
            const auto error = windows::lastError();
            ::CloseHandle(mutex);
            return error;
        }
    }
}

void FileUpdateLock::release() {
    if (handle == -1) return;
    const auto mutex = reinterpret_cast<HANDLE>(std::exchange(handle, -1));
    ::ReleaseMutex(mutex);
    ::CloseHandle(mutex);
}

}  // namespace tarvel::platform
