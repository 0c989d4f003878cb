#include "platform/Process.h"

#include <windows.h>

#include "platform/TextCodec.h"

namespace tarvel::platform {

unsigned long processId() { return ::GetCurrentProcessId(); }

std::string executablePath() {
    // MAX_PATH first; a longer path (a long-path-aware system) gets a larger buffer rather than
    // a cut name, which would give a wrong folder.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            return wideToMultiByte(buffer, kCodePageUtf8);
        }
        if (buffer.size() >= 32768) return {};  // the longest path the system knows
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::string> programDataRoot() {
    const wchar_t* name = L"ProgramData";
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size <= 1) return std::nullopt;  // not set, or empty
    std::wstring value(size, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), size);
    if (length == 0 || length >= size) return std::nullopt;
    value.resize(length);
    return wideToMultiByte(value, kCodePageUtf8);
}

const char* programDataRootVariables() { return "ProgramData"; }

// The size with its terminating null: more than 1 for a value that is not empty.
bool startedByMake() { return ::GetEnvironmentVariableW(L"MAKELEVEL", nullptr, 0) > 1; }

}  // namespace tarvel::platform
