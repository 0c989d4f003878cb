#include "config/LogFileSink.h"

#include <cstring>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/common.h>

#include "base/Loggers.h"
#include "config/LogFileClash.h"
#include "helpers/Files.h"

namespace fs = std::filesystem;

namespace tarvel::zef_server {
namespace {

using startup::config::kNotAServerLog;
using startup::config::kServerLogHead;
using startup::config::notAServerLog;
using startup::config::refusalText;
using startup::config::rotatedLogName;

// As the logging library's sink: it counts no more rotated files.
constexpr std::size_t kMaxCount = 200000;
// What is held back before a write: as much as a C library file held here (a disk block), so a
// crash loses no more lines than it did.
constexpr std::size_t kBufferBytes = 4096;

}  // namespace

LogFileSink::LogFileSink(const fs::path& path, std::size_t maxSize, std::size_t count)
    : logPath(path), name(path.filename()), maxSize(maxSize), count(count) {
    if (maxSize == 0) throw spdlog::spdlog_ex("a log file's size cannot be 0");
    if (count > kMaxCount) throw spdlog::spdlog_ex("a log file's count cannot exceed 200000");
    if (name.empty() || name == "." || name == "..") throw spdlog::spdlog_ex("no file name");
    const auto folderPath = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    if (const auto error = platform::AppendFolder::open(folderPath, true, folder)) {
        throw spdlog::spdlog_ex(fmt::format("the folder cannot be opened: {}", error.message()));
    }
    std::string why;
    if (!openOwn(why)) throw spdlog::spdlog_ex(fmt::format("it is {}", why));
}

LogFileSink::~LogFileSink() {
    try {
        writeBuffer();
    } catch (const std::exception&) {
        // Nobody is left to tell: the logger that would report it has let the sink go.
    }
}

bool LogFileSink::openOwn(std::string& why) {
    file.close();
    platform::AppendFile opened;
    if (const auto error = folder.openAppend(name, opened)) {
        why = refusalText(error);
        return false;
    }
    platform::FileFacts facts;
    if (const auto error = opened.facts(facts)) {
        why = refusalText(error);
        return false;
    }
    if (facts.size > 0) {
        std::string head;
        if (const auto error = opened.readHead(kServerLogHead, head)) {
            why = refusalText(error);
            return false;
        }
        if (!startup::config::startsLikeServerLog(head)) {
            why = kNotAServerLog;
            return false;
        }
    }
    file = std::move(opened);
    currentSize = static_cast<std::size_t>(facts.size);
    return true;
}

void LogFileSink::openOwnOrStop() {
    std::string why;
    if (!openOwn(why)) {
        tell(name, why, "nothing is written to disk until the name is free or holds the log's own file again");
    }
}

void LogFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    if (!file.isOpen()) return;
    // Formatted straight into the buffer: the line's bytes are copied once.
    const std::size_t before = buffer.size();
    formatter_->format(msg, buffer);
    const std::size_t line = buffer.size() - before;
    // As the library's sink: a line that would take the file past its size rotates it first,
    // unless the file on disk is still empty (a full disk writes nothing).
    if (currentSize + line > maxSize) {
        writeBuffer(before);
        platform::FileFacts facts;
        if (!file.facts(facts) && facts.size > 0) {
            rotate();
            if (!file.isOpen()) {
                buffer.clear();
                return;
            }
        }
    }
    currentSize += line;
    if (buffer.size() >= kBufferBytes) writeBuffer();
}

void LogFileSink::flush_() {
    // A log that lost its name tries again here: a flush comes at each warning and with the
    // periodic flush, seldom enough for a look at the name.
    if (!file.isOpen()) {
        std::string why;
        openOwn(why);
        return;
    }
    writeBuffer();
}

void LogFileSink::writeBuffer(std::size_t bytes) {
    if (bytes > buffer.size()) bytes = buffer.size();
    if (bytes == 0) return;
    std::error_code error;
    if (file.isOpen()) error = file.append(buffer.data(), bytes);
    const std::size_t rest = buffer.size() - bytes;
    std::memmove(buffer.data(), buffer.data() + bytes, rest);
    buffer.resize(rest);
    if (error) {
        throw spdlog::spdlog_ex(
            fmt::format("Failed writing to file {}: {}", helpers::pathToUtf8(logPath), error.message()));
    }
}

void LogFileSink::startOver() {
    if (const auto error = file.truncate()) {
        throw spdlog::spdlog_ex(
            fmt::format("Failed cutting file {}: {}", helpers::pathToUtf8(logPath), error.message()));
    }
    currentSize = 0;
}

void LogFileSink::moveRotated(const fs::path& from, const fs::path& to) {
    platform::FileFacts source;
    if (folder.facts(from, source) || source.kind == platform::FileFacts::MISSING) return;
    // Not told here: the step below finds it where it would move its file, and tells.
    if (notAServerLog(folder, from)) return;
    platform::FileFacts target;
    if (const auto error = folder.facts(to, target)) return tell(to, refusalText(error), "it is left as it is");
    if (const auto why = notAServerLog(folder, to)) return tell(to, *why, "it is left as it is");
    if (const auto error = moveOnto(from, to, target.kind != platform::FileFacts::MISSING)) {
        tell(to, error == std::errc::file_exists ? "a file made meanwhile" : refusalText(error), "it is left as it is");
    }
}

std::error_code LogFileSink::moveOnto(const fs::path& from, const fs::path& to, bool ownThere) {
    // The log's own file there goes first, and the rename then takes a missing name only: a file
    // made there meanwhile stays. (Renaming over a file would also make ext4 write the renamed
    // file's data out at once, a wait of milliseconds at each rotation.)
    if (ownThere) {
        const auto error = folder.remove(to);
        if (error && error != std::errc::no_such_file_or_directory) return error;
    }
    return folder.rename(from, to);
}

void LogFileSink::rotate() {
    for (std::size_t i = count; i >= 2; --i) moveRotated(rotatedLogName(name, i - 1), rotatedLogName(name, i));

    // The name must still hold the file this sink writes; otherwise the file went (a user moved
    // or removed it) and whatever stands there now is judged as at the start.
    platform::FileFacts mine;
    platform::FileFacts atName;
    const bool stillMine = !file.facts(mine) && !folder.facts(name, atName) &&
                           atName.kind == platform::FileFacts::FILE && atName.links == 1 &&
                           atName.identity == mine.identity;
    if (!stillMine) return openOwnOrStop();
    if (count == 0) return startOver();

    const auto first = rotatedLogName(name, 1);
    platform::FileFacts target;
    std::optional<std::string> blocked;
    if (const auto error = folder.facts(first, target)) {
        blocked = refusalText(error);
    } else {
        blocked = notAServerLog(folder, first);
    }
    if (blocked) {
        tell(first, *blocked, "it is left as it is, and the log starts over in place");
        return startOver();
    }
    // Closed first, as the library's sink does: Windows renames no file that is open.
    file.close();
    if (const auto error = moveOnto(name, first, target.kind != platform::FileFacts::MISSING)) {
        tell(first, error == std::errc::file_exists ? "a file made meanwhile" : refusalText(error),
             "it is left as it is, and the log starts over in place");
        std::string why;
        if (openOwn(why)) return startOver();
        return tell(name, why, "nothing is written to disk until the name is free or holds the log's own file again");
    }
    afterRename();
    openOwnOrStop();
}

void LogFileSink::tell(const fs::path& at, const std::string& why, const char* outcome) {
    if (told) return;
    told = true;
    loggers::cout()->error("File log rotation: {}\n  --'{}' is {}: {}", helpers::pathToUtf8(logPath),
                           helpers::pathToUtf8(folder.path() / at), why, outcome);
}

}  // namespace tarvel::zef_server
