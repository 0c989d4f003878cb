/*
 * Checks the text values of configuration parameters, and maps each ParameterId to its name, help
 * text and validator. Every validator takes the raw text and answers true or false. Those that
 * convert a number or look up an enum name run inside guarded, so an exception from the conversion
 * becomes false instead of escaping. Other code looks up parameterTable by id to name a parameter
 * or to validate its value, and parameterName reads only that table.
 */
#include "server/ConfigParameters.h"

#include <exception>

#include "helpers/Files.h"
#include "helpers/TextChecks.h"
#include "server/ConfigEnums.h"

namespace tarvel::zef_server::startup::config {
namespace {

// The validators that convert or look up answer false for any failure inside them.
template <typename Check>
bool guarded(Check&& check) {
    // Only std::exception and its subclasses are caught; anything else thrown still propagates.
    try {
        return check();
    } catch (const std::exception&) {
        return false;
    }
}

// The trim check makes blank text such as "" or "   " fail before toInt is called; otherwise the
// answer is toInt's.
bool readInt(const std::string& text, int& value) {
    return !helpers::trim(text).empty() && helpers::toInt(text, value);
}

// A name counts as valid exactly when nameToEnum<Enum> returns without throwing a std::exception;
// the enum it returns is discarded.
template <typename Enum>
bool isName(const std::string& text) {
    return guarded([&] {
        (void)nameToEnum<Enum>(text);
        return true;
    });
}

// Captures the bounds by value so the returned validator outlives this call. Both ends are
// inclusive: with 0 and 65535, "65535" passes and "65536" fails.
Validator intInRange(int low, int high) {
    return [low, high](const std::string& text) { return isIntInRange(text, low, high); };
}

}  // namespace

// Accepts every text, the empty one included.
bool isAnyValue(const std::string&) { return true; }

bool isNotEmpty(const std::string& text) { return !helpers::trim(text).empty(); }

// Three checks in order: not blank after trimming, valid UTF-8, and a non-empty result from the
// conversion to a filesystem path. A throw from the conversion counts as failure.
bool isPath(const std::string& text) {
    // The platform path conversion does not refuse bad UTF-8 everywhere, so check it here.
    return guarded([&] {
        return !helpers::trim(text).empty() && helpers::isValidUtf8(text) && !helpers::utf8ToPath(text).empty();
    });
}

bool isInt(const std::string& text) {
    return guarded([&] {
        int value = 0;
        return readInt(text, value);
    });
}

// Negative numbers fail, so "-1" is false while "0" is true.
bool isUnsignedInt(const std::string& text) {
    return guarded([&] {
        int value = 0;
        return readInt(text, value) && value >= 0;
    });
}

bool isIntInRange(const std::string& text, int low, int high) {
    return guarded([&] {
        int value = 0;
        return readInt(text, value) && low <= value && value <= high;
    });
}

bool isLogLevelName(const std::string& text) { return isName<LogLevel>(text); }
bool isLogSinksName(const std::string& text) { return isName<LogSinks>(text); }
bool isIpVersionName(const std::string& text) { return isName<IpVersion>(text); }

// Keyed by ParameterId; each entry holds the parameter's name, its help text and its validator.
// appLogFileSize accepts 0 up to 2147483647, the largest 32-bit int. The other counts and sizes
// accept any non-negative int, and hartPingTimeout accepts any int.
const std::map<ParameterId, ParameterInfo> parameterTable = {
    {ParameterId::tarvelFolder, {"tarvelFolder", "Path to ZefServer data dir", isPath}},
    {ParameterId::execFolder,
     {"execFolder", "Path where ZefServer configuration (json) and ZEF App dir are searched", isPath}},
    {ParameterId::batchFile, {"batchFile", "Path to the batch file with any CLI parameters (json)", isAnyValue}},
    {ParameterId::configFile,
     {"configFile", "Path to configuration file with CLI parameters (json, without paths)", isPath}},
    {ParameterId::settingsFile, {"settingsFile", "Path to settings file", isPath}},
    {ParameterId::ddUserRepoFolder,
     {"ddUserRepoFolder", "Path to user DDRepo dir (user-filled set of dd files)", isPath}},
    {ParameterId::ddBaseRepoFolder,
     {"ddBaseRepoFolder", "Path to base DDRepo dir (predefined set of dd files)", isPath}},
    {ParameterId::zefAppFolder, {"zefAppFolder", "Path to ZEF App dir", isPath}},
    {ParameterId::logFolder, {"logFolder", "Path to logs dir", isPath}},
    {ParameterId::coutLogLevel,
     {"coutLogLevel", "Cout log level (trace, debug, info, warn, error, critical, none)", isLogLevelName}},
    {ParameterId::srvLogLevel, {"srvLogLevel", "ZEFServer log level", isLogLevelName}},
    {ParameterId::webLogLevel, {"webLogLevel", "WebServer log level", isLogLevelName}},
    {ParameterId::cmdLogLevel, {"cmdLogLevel", "CommandManager log level", isLogLevelName}},
    {ParameterId::setLogLevel, {"setLogLevel", "SettingManager log level", isLogLevelName}},
    {ParameterId::ddLogLevel, {"ddLogLevel", "DDRepoManager log level", isLogLevelName}},
    {ParameterId::commLogLevel, {"commLogLevel", "CommunicationServer log level", isLogLevelName}},
    {ParameterId::hartLogLevel, {"hartLogLevel", "HartDriver log level", isLogLevelName}},
    {ParameterId::helpLogLevel, {"helpLogLevel", "Helpers log level", isLogLevelName}},
    {ParameterId::srvLogSinks, {"srvLogSinks", "ZEFServer log target", isLogSinksName}},
    {ParameterId::webLogSinks,
     {"webLogSinks", "WebServer log target (none, file, screen, file_screen)", isLogSinksName}},
    {ParameterId::cmdLogSinks, {"cmdLogSinks", "CommandManager log target", isLogSinksName}},
    {ParameterId::setLogSinks, {"setLogSinks", "SettingManager log target", isLogSinksName}},
    {ParameterId::ddLogSinks, {"ddLogSinks", "DDRepoManager log target", isLogSinksName}},
    {ParameterId::commLogSinks, {"commLogSinks", "CommunicationServer log target", isLogSinksName}},
    {ParameterId::hartLogSinks, {"hartLogSinks", "HartDriver log target", isLogSinksName}},
    {ParameterId::helpLogSinks, {"helpLogSinks", "Helpers log target", isLogSinksName}},
    {ParameterId::appLogFile,
     {"appLogFile",
      "ZefServer log file (includes messages from WebServer, CommandManager, SettingsManager, DDRepoManager, "
      "CommunicationManger, and Helpers modules)",
      isPath}},
    {ParameterId::appLogFileSize, {"appLogFileSize", "ZefServer log file size in bytes", intInRange(0, 2147483647)}},
    {ParameterId::appLogFileCount, {"appLogFileCount", "ZefServer log file count", isUnsignedInt}},
    {ParameterId::hartLogFile, {"hartLogFile", "HartDriver log file", isPath}},
    {ParameterId::hartLogFileSize, {"hartLogFileSize", "HartDriver log file size in bytes", isUnsignedInt}},
    {ParameterId::hartLogFileCount, {"hartLogFileCount", "HartDriver log file count", isUnsignedInt}},
    {ParameterId::hartPingTimeout,
     {"hartPingTimeout",
      "HartDriver channel inactivity period in ms; channel will be closed after this amount of time if there is "
      "no communication",
      isInt}},
    {ParameterId::ipAddress,
     {"ipAddress",
      "IP address (Any, Broadcast, Loopback, None, IPv6Any, IPv6Loopback, IPv6None, user defined text)",
      isNotEmpty}},
    {ParameterId::ipVersion, {"ipVersion", "IP version (IPv4, IPv6, IPunspec)", isIpVersionName}},
    {ParameterId::tcpPort, {"tcpPort", "WebServer port number", intInRange(0, 65535)}},
    {ParameterId::logFlushTimeout, {"logFlushTimeout", "Log flush period in seconds", isUnsignedInt}},
};

// Uses at, so an id missing from the table throws std::out_of_range instead of inserting an entry.
std::string parameterName(ParameterId id) { return parameterTable.at(id).name; }

}  // namespace tarvel::zef_server::startup::config
