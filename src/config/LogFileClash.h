#pragma once
// A log writes, rotates, truncates and deletes only files that are its own. Its name ends in
// ".log"; the file it appends to and the rotated files it renames and removes
// ("<stem>.<n>.log", n from 1 to its count) are either missing or logs the server wrote: a
// regular file (not a link) with one name that is empty or begins as the server's log lines do. So a log never
// goes into the settings or a batch file, a page the server serves, or a user's own file in a
// folder the log shares with them; and a log rotated onto the other log's file would lose it.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/AppendFile.h"

#include "config/ConfigParameters.h"
#include "config/GetterBase.h"

namespace tarvel::zef_server::startup::config {

/// Why the log file that `log` (appLogFile or hartLogFile) names in `logFolder` cannot be used
/// with this configuration (`settingsFile`, `configFile`, `zefAppFolder`, the other log, the
/// counts): its name does not end in ".log"; it is the settings file or the configuration file;
/// it lies in the app folder, whose files are served; its last rotated file's name (its own
/// with a count of 0) is longer than a file name may be (255 bytes on Linux, 255 UTF-16 units on
/// Windows); it is the other log's file (under another name), or one of the other log's rotated
/// files ("HartDriver.1.log"), onto which that log would rotate; it, or a file it would rotate
/// onto, exists and is no log the server wrote (a regular file, no link, with one name, empty or
/// beginning as the server's lines do). Nothing when it can. Two equal names are one log, with
/// the application's count.
std::optional<std::string> logFileClash(const GetterBase& config, ParameterId log);

/// The name of the log `name`'s rotated file `index` (from 1) as the logs make it: "<stem>.<n><ext>",
/// the extension from the name's last dot unless that dot begins or ends it ("app.log" ->
/// "app.2.log", "app" -> "app.2").
std::filesystem::path rotatedLogName(const std::filesystem::path& name, std::size_t index);

/// Whether the bytes begin as a line of the server's log files does: "[I][2024-05-01
/// 12:00:00.123456] [". Fewer bytes than that (kServerLogHead) begin nothing.
bool startsLikeServerLog(const std::string& head);
inline constexpr std::size_t kServerLogHead = 33;

/// Why the file `name` of `folder` is no log the server wrote: a link, no regular file, a file
/// with another name too, a file that is neither empty nor begins as the server's lines do
/// (kNotAServerLog); looked at without following a link or waiting. Nothing when it is one or
/// nothing is there.
std::optional<std::string> notAServerLog(const platform::AppendFolder& folder, const std::filesystem::path& name);
inline constexpr const char* kNotAServerLog = "no log the server wrote";

/// How a refusal of AppendFolder::openAppend or readHead is told: "a link", "a folder", ...
std::string refusalText(const std::error_code& error);

}  // namespace tarvel::zef_server::startup::config
