/*
 * Defines the parameter validators and the table that gives each parameter its name, help text,
 * validator and the wording of what it takes. Validators that parse or look up text run inside
 * guarded, so an exception becomes a plain false. parameterName is the single way other code turns
 * an id into the name that every getter is asked with.
 */
#include "config/ConfigParameters.h"

#include <exception>

#include "config/ConfigEnums.h"
#include "helpers/Files.h"
#include "helpers/TextChecks.h"

namespace tarvel::zef_server::startup::config {
namespace {

// The validators that convert or look up answer false for any failure inside them.
template <typename Check>
bool guarded(Check&& check) {
    // Only exceptions derived from std::exception are caught. This includes the std::system_error
    // that nameToEnum raises for an unknown name.
    try {
        return check();
    } catch (const std::exception&) {
        return false;
    }
}

bool readInt(const std::string& text, int& value) {
    // Blank or all-space text is refused before conversion, so "   " never counts as a number,
    // whatever toInt would make of it.
    return !helpers::trim(text).empty() && helpers::toInt(text, value);
}

template <typename Enum>
bool isName(const std::string& text) {
    // Only whether the lookup succeeds matters; the converted value is discarded.
    return guarded([&] {
        (void)nameToEnum<Enum>(text);
        return true;
    });
}

Validator intInRange(int low, int high) {
    // The bounds are captured by value, so each table row keeps its own range. intInRange(0,
    // 65535) accepts "65535" and refuses "65536" and "-1".
    return [low, high](const std::string& text) { return isIntInRange(text, low, high); };
}

}  // namespace

// Used for batchFile: every text passes, the empty one included.
bool isAnyValue(const std::string&) { return true; }

bool isNotEmpty(const std::string& text) { return !helpers::trim(text).empty(); }

bool isPath(const std::string& text) {
    // The platform path conversion does not refuse bad UTF-8 everywhere, so check it here.
    return guarded([&] {
        // The UTF-8 check comes before utf8ToPath, so the conversion never sees bad bytes. A
        // conversion that yields an empty path is refused as well.
        return !helpers::trim(text).empty() && helpers::isValidUtf8(text) && !helpers::utf8ToPath(text).empty();
    });
}

bool isInt(const std::string& text) {
    return guarded([&] {
        int value = 0;
        return readInt(text, value);
    });
}

bool isUnsignedInt(const std::string& text) {
    return guarded([&] {
        int value = 0;
        // "-0" reads as 0 and passes.
        return readInt(text, value) && value >= 0;
    });
}

bool isIntInRange(const std::string& text, int low, int high) {
    return guarded([&] {
        int value = 0;
        // Both bounds are inclusive. For a log file size, "1023" fails and "1024" passes.
        return readInt(text, value) && low <= value && value <= high;
    });
}

// All three check the exact text. Trimming or folding of letter case happens nowhere on this path.
bool isLogLevelName(const std::string& text) { return isName<LogLevel>(text); }
bool isLogSinksName(const std::string& text) { return isName<LogSinks>(text); }
bool isIpVersionName(const std::string& text) { return isName<IpVersion>(text); }

// What a log level and a log target take, as wrong values are told.
constexpr const char* kLogLevels = "one of trace, debug, info, warn, error, critical, none";
// Only the wording in a message; isLogSinksName alone decides what passes.
constexpr const char* kLogSinks = "one of none, file, screen, file_screen";
// A log must be able to hold lines: the logging library refuses a size of 0 (the run would have
// no log) and more rotated files than it counts, and a file smaller than a line rotates at every
// line.
constexpr const char* kLogFileSizes = "a whole number from 1024 to 2147483647";
// These texts restate kMinLogFileSize, kMaxLogFileSize and kMaxLogFileCount in words, so changing
// a bound means changing its text as well.
constexpr const char* kLogFileCounts = "a whole number from 0 to 200000";

// A std::map orders rows by ParameterId value, so iterating the table follows the enum's
// declaration order, not the order the rows are written in. The intInRange rows build their
// closures during static initialisation. Some values pass their row's check yet are refused
// elsewhere. tcpPort "0" is refused by listenPortProblem. ipAddress "Broadcast" is refused by
// listenAddressProblem. From the configuration file and the settings, appLogFile and hartLogFile
// must also be plain file names, which isAcceptedFromFile requires.
const std::map<ParameterId, ParameterInfo> parameterTable = {
    {ParameterId::tarvelFolder, {"tarvelFolder", "Path to ZefServer data dir", isPath, "a path"}},
    {ParameterId::execFolder,
     {"execFolder", "Path where ZefServer configuration (json) and ZEF App dir are searched", isPath, "a path"}},
    {ParameterId::batchFile, {"batchFile", "Path to the batch file with any CLI parameters (json)", isAnyValue, "any text"}},
    {ParameterId::configFile,
     {"configFile", "Path to configuration file with CLI parameters (json, without paths)", isPath, "a path"}},
    {ParameterId::settingsFile, {"settingsFile", "Path to settings file", isPath, "a path"}},
    {ParameterId::ddUserRepoFolder,
     {"ddUserRepoFolder", "Path to user DDRepo dir (user-filled set of dd files)", isPath, "a path"}},
    {ParameterId::ddBaseRepoFolder,
     {"ddBaseRepoFolder", "Path to base DDRepo dir (predefined set of dd files)", isPath, "a path"}},
    {ParameterId::zefAppFolder, {"zefAppFolder", "Path to ZEF App dir", isPath, "a path"}},
    {ParameterId::logFolder, {"logFolder", "Path to logs dir", isPath, "a path"}},
    {ParameterId::coutLogLevel,
     {"coutLogLevel", "Cout log level (trace, debug, info, warn, error, critical, none)", isLogLevelName, kLogLevels}},
    {ParameterId::srvLogLevel, {"srvLogLevel", "ZEFServer log level", isLogLevelName, kLogLevels}},
    {ParameterId::webLogLevel, {"webLogLevel", "WebServer log level", isLogLevelName, kLogLevels}},
    {ParameterId::cmdLogLevel, {"cmdLogLevel", "CommandManager log level", isLogLevelName, kLogLevels}},
    {ParameterId::setLogLevel, {"setLogLevel", "SettingManager log level", isLogLevelName, kLogLevels}},
    {ParameterId::ddLogLevel, {"ddLogLevel", "DDRepoManager log level", isLogLevelName, kLogLevels}},
    {ParameterId::commLogLevel, {"commLogLevel", "CommunicationServer log level", isLogLevelName, kLogLevels}},
    {ParameterId::hartLogLevel, {"hartLogLevel", "HartDriver log level", isLogLevelName, kLogLevels}},
    {ParameterId::helpLogLevel, {"helpLogLevel", "Helpers log level", isLogLevelName, kLogLevels}},
    {ParameterId::srvLogSinks, {"srvLogSinks", "ZEFServer log target", isLogSinksName, kLogSinks}},
    {ParameterId::webLogSinks,
     {"webLogSinks", "WebServer log target (none, file, screen, file_screen)", isLogSinksName, kLogSinks}},
    {ParameterId::cmdLogSinks, {"cmdLogSinks", "CommandManager log target", isLogSinksName, kLogSinks}},
    {ParameterId::setLogSinks, {"setLogSinks", "SettingManager log target", isLogSinksName, kLogSinks}},
    {ParameterId::ddLogSinks, {"ddLogSinks", "DDRepoManager log target", isLogSinksName, kLogSinks}},
    {ParameterId::commLogSinks, {"commLogSinks", "CommunicationServer log target", isLogSinksName, kLogSinks}},
    {ParameterId::hartLogSinks, {"hartLogSinks", "HartDriver log target", isLogSinksName, kLogSinks}},
    {ParameterId::helpLogSinks, {"helpLogSinks", "Helpers log target", isLogSinksName, kLogSinks}},
    {ParameterId::appLogFile,
     {"appLogFile",
      "ZefServer log file (includes messages from WebServer, CommandManager, SettingsManager, DDRepoManager, "
      "CommunicationManger, and Helpers modules)",
      isPath, "a path"}},
    {ParameterId::appLogFileSize,
     {"appLogFileSize", "ZefServer log file size in bytes", intInRange(kMinLogFileSize, kMaxLogFileSize), kLogFileSizes}},
    {ParameterId::appLogFileCount,
     {"appLogFileCount", "ZefServer log file count", intInRange(0, kMaxLogFileCount), kLogFileCounts}},
    {ParameterId::hartLogFile, {"hartLogFile", "HartDriver log file", isPath, "a path"}},
    {ParameterId::hartLogFileSize,
     {"hartLogFileSize", "HartDriver log file size in bytes", intInRange(kMinLogFileSize, kMaxLogFileSize), kLogFileSizes}},
    {ParameterId::hartLogFileCount,
     {"hartLogFileCount", "HartDriver log file count", intInRange(0, kMaxLogFileCount), kLogFileCounts}},
    {ParameterId::hartPingTimeout,
     {"hartPingTimeout",
      "HartDriver channel inactivity period in ms: taken and checked as a whole number, but nothing acts on it",
      isInt, "a whole number"}},
    {ParameterId::ipAddress,
     {"ipAddress",
      "IP address to listen on (Loopback, Any, IPv6Loopback, IPv6Any, IPv6None, an address or a host name); "
      "Broadcast and None no client can reach, and are refused",
      isNotEmpty, "an address or a host name (or Any, Loopback, IPv6Any, IPv6Loopback)"}},
    {ParameterId::ipVersion, {"ipVersion", "IP version (IPv4, IPv6, IPunspec)", isIpVersionName, "one of IPv4, IPv6, IPunspec"}},
    {ParameterId::tcpPort, {"tcpPort", "WebServer port number", intInRange(0, 65535), "a whole number from 0 to 65535"}},
    {ParameterId::logFlushTimeout, {"logFlushTimeout", "Log flush period in seconds", isUnsignedInt, "a whole number from 0"}},
};

// Copies the name into a new string. The at call throws for an id that has no row.
std::string parameterName(ParameterId id) { return parameterTable.at(id).name; }

}  // namespace tarvel::zef_server::startup::config
