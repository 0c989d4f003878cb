#include "server/LogFileClash.h"

#include <cstddef>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "helpers/Files.h"
#include "helpers/TextChecks.h"

namespace tarvel::zef_server::startup::config {
namespace {

namespace fs = std::filesystem;

std::string valueOf(const GetterBase& config, ParameterId id) { return config.getValue(parameterName(id)); }

// The file a path leads to, as far as it can be told without it existing.
fs::path resolved(const fs::path& path) {
    std::error_code ec;
    auto result = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : result;
}

bool sameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) return true;  // both exist: the system's answer, case rules included
    return resolved(a) == resolved(b);
}

// The rotating log names its rotated files "<stem>.<n><extension>", n from 1 to the count (an
// extension only after the first character of the name, and not at its end).
bool isRotatedFileOf(const fs::path& candidate, const fs::path& log, int count) {
    if (count < 1 || !sameFile(candidate.parent_path().empty() ? "." : candidate.parent_path(),
                               log.parent_path().empty() ? "." : log.parent_path())) {
        return false;
    }
    const auto name = helpers::pathToUtf8(log.filename());
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) dot = name.size();
    const auto stem = name.substr(0, dot) + ".";
    const auto extension = name.substr(dot);
    const auto other = helpers::pathToUtf8(candidate.filename());
    if (other.size() <= stem.size() + extension.size() || other.compare(0, stem.size(), stem) != 0 ||
        other.compare(other.size() - extension.size(), extension.size(), extension) != 0) {
        return false;
    }
    int n = 0;
    return helpers::toInt(other.substr(stem.size(), other.size() - stem.size() - extension.size()), n) && n >= 1 &&
           n <= count && other.substr(stem.size(), 1) != "0";
}

}  // namespace

std::optional<std::string> logFileClash(const GetterBase& config, ParameterId log) {
    const bool app = log == ParameterId::appLogFile;
    const auto other = app ? ParameterId::hartLogFile : ParameterId::appLogFile;
    const auto folder = helpers::utf8ToPath(valueOf(config, ParameterId::logFolder));
    const auto name = valueOf(config, log);
    const auto path = folder / helpers::utf8ToPath(name);
    if (sameFile(path, helpers::utf8ToPath(valueOf(config, ParameterId::settingsFile)))) return "it is the settings file";
    if (sameFile(path, helpers::utf8ToPath(valueOf(config, ParameterId::configFile)))) {
        return "it is the configuration file";
    }
    const auto otherName = valueOf(config, other);
    if (otherName == name) return std::nullopt;
    const auto otherPath = folder / helpers::utf8ToPath(otherName);
    const auto count = [&config](ParameterId id) {
        int n = 0;
        return helpers::toInt(valueOf(config, id), n) ? n : 0;
    };
    // The other way round, the other log is the one at fault.
    const auto otherCount = count(app ? ParameterId::hartLogFileCount : ParameterId::appLogFileCount);
    const auto otherParameter = parameterName(other);
    if (sameFile(path, otherPath)) return fmt::format("it is the file of {}", otherParameter);
    if (isRotatedFileOf(path, otherPath, otherCount)) return fmt::format("{} rotates onto it", otherParameter);
    return std::nullopt;
}

}  // namespace tarvel::zef_server::startup::config
