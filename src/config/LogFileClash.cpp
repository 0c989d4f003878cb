#include "config/LogFileClash.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "helpers/Files.h"
#include "helpers/TextChecks.h"

namespace tarvel::zef_server::startup::config {
namespace {

namespace fs = std::filesystem;

constexpr char kLogExtension[] = ".log";
// A file name's limit in the system's own units: bytes on Linux (NAME_MAX), UTF-16 units on
// Windows.
constexpr std::size_t kMaxNameUnits = 255;

std::string valueOf(const GetterBase& config, ParameterId id) { return config.getValue(parameterName(id)); }

int countOf(const GetterBase& config, ParameterId id) {
    int n = 0;
    return helpers::toInt(valueOf(config, id), n) ? n : 0;
}

// Names are compared as a file system that ignores letter case would: a user's "Plan.1.log"
// there is the file that "plan.log" rotates onto.
std::string folded(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool endsInLog(const fs::path& path) {
    const auto name = folded(helpers::pathToUtf8(path.filename()));
    const std::size_t extension = sizeof kLogExtension - 1;
    return name.size() > extension && name.compare(name.size() - extension, extension, kLogExtension) == 0;
}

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

fs::path folderOf(const fs::path& file) { return file.parent_path().empty() ? fs::path(".") : file.parent_path(); }

/// A log's name as the logging library splits it for its rotated files: "<stem>.<n><extension>",
/// an extension only after the first character of the name, and not at its end.
struct RotatedNames {
    std::string stem;  ///< with the dot before the number
    std::string extension;
    int count = 0;

    RotatedNames(const fs::path& log, int count) : count(count) {
        const auto name = folded(helpers::pathToUtf8(log.filename()));
        auto dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) dot = name.size();
        stem = name.substr(0, dot) + ".";
        extension = name.substr(dot);
    }

    /// Whether the file name (no folder) is one of them, n from 1 to the count.
    bool has(const std::string& fileName) const {
        const auto other = folded(fileName);
        if (count < 1 || other.size() <= stem.size() + extension.size() || other.compare(0, stem.size(), stem) != 0 ||
            other.compare(other.size() - extension.size(), extension.size(), extension) != 0) {
            return false;
        }
        const auto number = other.substr(stem.size(), other.size() - stem.size() - extension.size());
        int n = 0;
        return number[0] != '0' && number[0] != '-' && helpers::toInt(number, n) && n >= 1 && n <= count;
    }
};

bool isRotatedFileOf(const fs::path& candidate, const fs::path& log, int count) {
    return sameFile(folderOf(candidate), folderOf(log)) &&
           RotatedNames(log, count).has(helpers::pathToUtf8(candidate.filename()));
}

// The first file (by name) that the log at `path` appends to or rotates onto and that is not
// the server's; nothing when each is missing or a log. One listing of the folder, however
// large the count.
std::optional<fs::path> foreignFileOf(const fs::path& path, int count) {
    const auto name = folded(helpers::pathToUtf8(path.filename()));
    const RotatedNames rotated(path, count);
    std::vector<fs::path> foreign;
    // A folder that cannot be opened holds nothing to judge; the log's own open says why it fails.
    platform::AppendFolder folder;
    if (platform::AppendFolder::open(folderOf(path), false, folder)) return std::nullopt;
    std::error_code ec;
    for (fs::directory_iterator it(folderOf(path), ec), end; !ec && it != end; it.increment(ec)) {
        const auto entry = helpers::pathToUtf8(it->path().filename());
        if ((folded(entry) == name || rotated.has(entry)) && notAServerLog(folder, it->path().filename())) {
            foreign.push_back(it->path());
        }
    }
    if (foreign.empty()) return std::nullopt;
    return *std::min_element(foreign.begin(), foreign.end());
}

// Whether `path` is `folder` or lies inside it, as the system resolves both (links, letter case
// where the file system ignores it).
bool liesInside(const fs::path& path, const fs::path& folder) {
    for (auto at = resolved(path);; at = at.parent_path()) {
        if (sameFile(at, folder)) return true;
        if (!at.has_relative_path()) return false;
    }
}

// The longest name the log takes in its folder: its last rotated file's, or its own without one.
fs::path longestName(const fs::path& path, int count) {
    return count > 0 ? rotatedLogName(path.filename(), static_cast<std::size_t>(count)) : path.filename();
}

bool isDigits(const std::string& text, std::size_t from, std::size_t count) {
    return text.size() >= from + count && std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                                                      text.begin() + static_cast<std::ptrdiff_t>(from + count),
                                                      [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

fs::path rotatedLogName(const fs::path& name, std::size_t index) {
    using Native = fs::path::string_type;
    const Native& text = name.native();
    auto dot = text.rfind(static_cast<Native::value_type>('.'));
    if (dot == Native::npos || dot == 0 || dot + 1 == text.size()) dot = text.size();
    Native rotated = text.substr(0, dot);
    rotated += static_cast<Native::value_type>('.');
    rotated += fs::path(std::to_string(index)).native();
    rotated += text.substr(dot);
    return fs::path(rotated);
}

std::optional<std::string> notAServerLog(const platform::AppendFolder& folder, const fs::path& name) {
    using platform::FileFacts;
    using std::errc;
    FileFacts facts;
    if (const auto error = folder.facts(name, facts)) return refusalText(error);
    switch (facts.kind) {
        case FileFacts::MISSING: return std::nullopt;
        case FileFacts::FILE: break;
        case FileFacts::LINK: return refusalText(std::make_error_code(errc::too_many_symbolic_link_levels));
        case FileFacts::OTHER: return refusalText(std::make_error_code(errc::invalid_argument));
    }
    if (facts.links != 1) return refusalText(std::make_error_code(errc::too_many_links));
    if (facts.size == 0) return std::nullopt;
    std::string head;
    // Read without following a link or waiting, whatever took the name since.
    if (const auto error = folder.readHead(name, kServerLogHead, head)) return refusalText(error);
    if (!startsLikeServerLog(head)) return std::string(kNotAServerLog);
    return std::nullopt;
}

std::string refusalText(const std::error_code& error) {
    if (error == std::errc::too_many_symbolic_link_levels) return "a link";
    if (error == std::errc::too_many_links) return "a file with another name too (a hard link)";
    if (error == std::errc::is_a_directory) return "a folder";
    if (error == std::errc::invalid_argument) return "no regular file";
    return fmt::format("not to be opened ({})", error.message());
}

bool startsLikeServerLog(const std::string& head) {
    // "[%L][%Y-%m-%d %H:%M:%S.%f] [": the level's letter, the date, the time to the microsecond.
    static const std::string levels = "TDIWECO";
    const auto at = [&head](std::size_t i, char c) { return i < head.size() && head[i] == c; };
    return head.size() >= kServerLogHead && at(0, '[') && levels.find(head[1]) != std::string::npos && at(2, ']') &&
           at(3, '[') && isDigits(head, 4, 4) && at(8, '-') && isDigits(head, 9, 2) && at(11, '-') &&
           isDigits(head, 12, 2) && at(14, ' ') && isDigits(head, 15, 2) && at(17, ':') && isDigits(head, 18, 2) && at(20, ':') &&
           isDigits(head, 21, 2) && at(23, '.') && isDigits(head, 24, 6) && at(30, ']') && at(31, ' ') && at(32, '[');
}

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
    if (!endsInLog(path)) return "a log file's name ends in .log";
    // The web server serves every file of its folder, a log too.
    if (const auto appFolder = config.get(parameterName(ParameterId::zefAppFolder))) {
        if (liesInside(path, helpers::utf8ToPath(*appFolder))) {
            return fmt::format("it lies in zefAppFolder '{}', whose files the web server serves (a log folder lies "
                               "outside it)",
                               *appFolder);
        }
    }
    const auto otherName = valueOf(config, other);
    // One name is one log, rotated with the application's count.
    const bool oneLog = otherName == name;
    const auto count = countOf(config, app || oneLog ? ParameterId::appLogFileCount : ParameterId::hartLogFileCount);
    const auto longest = longestName(path, count);
    if (longest.native().size() > kMaxNameUnits) {
        return fmt::format("its file '{}' would have a longer name than a file system takes ({} bytes, on Windows "
                           "{} UTF-16 units)",
                           helpers::pathToUtf8(longest), kMaxNameUnits, kMaxNameUnits);
    }
    if (!oneLog) {
        const auto otherPath = folder / helpers::utf8ToPath(otherName);
        // The other way round, the other log is the one at fault.
        const auto otherCount = countOf(config, app ? ParameterId::hartLogFileCount : ParameterId::appLogFileCount);
        const auto otherParameter = parameterName(other);
        if (sameFile(path, otherPath)) return fmt::format("it is the file of {}", otherParameter);
        if (isRotatedFileOf(path, otherPath, otherCount)) return fmt::format("{} rotates onto it", otherParameter);
    }
    if (const auto foreign = foreignFileOf(path, count)) {
        return fmt::format("'{}' exists and is no log the server wrote (a log writes, rotates and removes only its own "
                           "files)",
                           helpers::pathToUtf8(*foreign));
    }
    return std::nullopt;
}

}  // namespace tarvel::zef_server::startup::config
