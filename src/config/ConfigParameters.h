#pragma once
// The configuration parameters: one row per setting of the server, each a name, a description
// for "help" and a rule its text must satisfy. Table order is the order of validation and of
// the "help" and "config" listings. Read-only after static initialisation; any thread may read.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "base/EnumRange.h"

namespace tarvel::zef_server::startup::config {

enum class ParameterId : std::int16_t {
    tarvelFolder, execFolder, batchFile, configFile, settingsFile, ddUserRepoFolder,
    ddBaseRepoFolder, zefAppFolder, logFolder,
    coutLogLevel, srvLogLevel, webLogLevel, cmdLogLevel, setLogLevel, ddLogLevel, commLogLevel,
    hartLogLevel, helpLogLevel,
    srvLogSinks, webLogSinks, cmdLogSinks, setLogSinks, ddLogSinks, commLogSinks, hartLogSinks,
    helpLogSinks,
    appLogFile, appLogFileSize, appLogFileCount, hartLogFile, hartLogFileSize, hartLogFileCount,
    hartPingTimeout, ipAddress, ipVersion, tcpPort, logFlushTimeout,
};
inline constexpr std::size_t kParameterCount = 37;
/// Every ParameterId in table order.
using ParameterIds = EnumRange<ParameterId, kParameterCount>;

/// What a log file's size and count take: a file holds its lines, and the logging library takes
/// the count (it refuses more rotated files).
inline constexpr int kMinLogFileSize = 1024;
inline constexpr int kMaxLogFileSize = 2147483647;
inline constexpr int kMaxLogFileCount = 200000;

using Validator = std::function<bool(const std::string&)>;

struct ParameterInfo {
    const char* name;
    const char* description;
    Validator validator;
    /// What the validator takes, in words, for the message of a wrong value.
    const char* takes;
};

/// Every parameter by id; `at` of an id outside it raises std::out_of_range.
extern const std::map<ParameterId, ParameterInfo> parameterTable;

/// The parameter's name; std::out_of_range ("map::at") for an id outside the table.
std::string parameterName(ParameterId id);

// The validators: a bad value gives false, never an exception.
bool isAnyValue(const std::string& text);
/// Not blank once trimmed.
bool isNotEmpty(const std::string& text);
/// Not blank, valid UTF-8 throughout, and a non-empty file-system path.
bool isPath(const std::string& text);
/// An optional '-' and decimal digits only, within 32-bit signed range.
bool isInt(const std::string& text);
/// As isInt, and 0 or more ("-0" included).
bool isUnsignedInt(const std::string& text);
/// As isInt, and low <= value <= high.
bool isIntInRange(const std::string& text, int low, int high);
/// An exact (case-sensitive, untrimmed) name of LogLevel, LogSinks or IpVersion.
bool isLogLevelName(const std::string& text);
bool isLogSinksName(const std::string& text);
bool isIpVersionName(const std::string& text);

}  // namespace tarvel::zef_server::startup::config
