#pragma once
// The enumerations that the configuration gives by name: log levels, log targets, listening
// addresses and address families. Values keep the form of their names in the configuration.

#include <cstdint>
#include <map>
#include <string>

#include "base/EnumNames.h"
#include "platform/IpFamily.h"

namespace tarvel::zef_server::startup::config {

/// The level of one module's logger; none switches it off.
enum class LogLevel : std::uint16_t { none = 0, trace = 1, debug = 2, info = 3, warn = 4, error = 5, critical = 6 };
/// Where one module's messages go.
enum class LogSinks : std::uint16_t { none = 0, file = 1, screen = 2, file_screen = 3 };
/// Named listening addresses; any other text of `ipAddress` is an address of its own.
enum class IpAddress : std::uint16_t {
    Any = 0, Broadcast = 1, Loopback = 2, None = 3, IPv6Any = 4, IPv6Loopback = 5, IPv6None = 6,
};
/// The listener's address family, by its names here.
using IpVersion = platform::IpFamily;

extern const NameMap<LogLevel> logLevelNames;
extern const NameMap<LogSinks> logSinksNames;
extern const NameMap<IpAddress> ipAddressNames;
extern const NameMap<IpVersion> ipVersionNames;
/// The address text each named address stands for.
extern const std::map<IpAddress, std::string> ipAddressTexts;

inline const NameMap<LogLevel>& namesOf(LogLevel) { return logLevelNames; }
inline const NameMap<LogSinks>& namesOf(LogSinks) { return logSinksNames; }
inline const NameMap<IpAddress>& namesOf(IpAddress) { return ipAddressNames; }
inline const NameMap<IpVersion>& namesOf(IpVersion) { return ipVersionNames; }

/// nameToEnum<LogLevel>("info"); Generic TYPE_CONVERSION_ERROR for a text that is no name.
template <typename Enum>
Enum nameToEnum(const std::string& name) { return zef_server::nameToEnum(namesOf(Enum{}), name); }

/// enumToName(LogLevel::info) == "info"; Generic TYPE_CONVERSION_ERROR for a value without a name.
template <typename Enum>
std::string enumToName(Enum value) { return zef_server::enumToName(namesOf(value), value); }

/// "127.0.0.1" for Loopback; Generic TYPE_CONVERSION_ERROR for a value outside the map.
const std::string& ipAddressText(IpAddress address);

}  // namespace tarvel::zef_server::startup::config
