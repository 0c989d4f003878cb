#pragma once
// A log file must never be a file the server keeps: appended to, the settings file would be
// unreadable from then on, and a log rotated onto the other log's file loses that log.

#include <optional>
#include <string>

#include "server/ConfigParameters.h"
#include "server/GetterBase.h"

namespace tarvel::zef_server::startup::config {

/// Why the log file that `log` (appLogFile or hartLogFile) names in `logFolder` cannot be used
/// with this configuration: it is the settings file or the configuration file, the other log's
/// file (under another name), or one of the other log's rotated files ("HartDriver.1.log"), onto
/// which that log would rotate. Nothing when it can. Two equal names are one log, no clash.
std::optional<std::string> logFileClash(const GetterBase& config, ParameterId log);

}  // namespace tarvel::zef_server::startup::config
