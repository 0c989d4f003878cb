#include "platform/Process.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tarvel::platform {

unsigned long processId() { return static_cast<unsigned long>(::getpid()); }

std::string executablePath() {
    std::error_code ec;
    // read_symlink sizes its buffer itself, so long paths are not cut.
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

namespace {
const char* nonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}
}  // namespace

std::optional<std::string> programDataRoot() {
    // "ProgramData" first so that tests and users can point the data folder anywhere;
    // otherwise the per-user XDG data folder, which the user can always write.
    if (const char* value = nonEmptyEnv("ProgramData")) return std::string(value);
    // A relative one is to be ignored, as the XDG rules say: it would move with the folder the
    // server is started from.
    if (const char* value = nonEmptyEnv("XDG_DATA_HOME"); value != nullptr && value[0] == '/') return std::string(value);
    if (const char* home = nonEmptyEnv("HOME")) return std::string(home) + "/.local/share";
    return std::nullopt;
}

const char* programDataRootVariables() { return "ProgramData, XDG_DATA_HOME or HOME"; }

bool startedByMake() { return nonEmptyEnv("MAKELEVEL") != nullptr; }

}  // namespace tarvel::platform
