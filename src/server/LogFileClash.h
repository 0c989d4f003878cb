#pragma once
// A log writes, rotates, truncates and deletes only files that are its own. Its name ends in
// ".log"; the file it appends to and the rotated files it renames and removes
// ("<stem>.<n>.log", n from 1 to its count) are either missing or logs the server wrote: a
// regular file (not a link) that is empty or begins as the server's log lines do. So a log never
// goes into the settings or a batch file, a page the server serves, or a user's own file in a
// folder the log shares with them; and a log rotated onto the other log's file would lose it.

#include <optional>
#include <string>

#include "server/ConfigParameters.h"
#include "server/GetterBase.h"

namespace tarvel::zef_server::startup::config {

/// Why the log file that `log` (appLogFile or hartLogFile) names in `logFolder` cannot be used
/// with this configuration (`settingsFile`, `configFile`, the other log, the counts): its name
/// does not end in ".log"; it is the settings file or the configuration file, the other log's
/// file (under another name), or one of the other log's rotated files ("HartDriver.1.log"), onto
/// which that log would rotate; it, or a file it would rotate onto, exists and is no log the
/// server wrote. Nothing when it can. Two equal names are one log, with the application's count.
std::optional<std::string> logFileClash(const GetterBase& config, ParameterId log);

/// Whether the bytes begin as a line of the server's log files does: "[I][2024-05-01
/// 12:00:00.123456] [". Fewer bytes than that begin nothing.
bool startsLikeServerLog(const std::string& head);

}  // namespace tarvel::zef_server::startup::config
