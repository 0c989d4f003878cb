/*
 * Defines the text names of the configuration's enumerations and the address text that each named
 * listening address stands for. Lookups refuse unknown values with a type conversion error.
 */
#include "config/ConfigEnums.h"

namespace tarvel::zef_server::startup::config {

// Names are spelled exactly as the enumerators, so a value written with enumToName reads back with
// nameToEnum.
const NameMap<LogLevel> logLevelNames = {
    {"none", LogLevel::none},  {"trace", LogLevel::trace}, {"debug", LogLevel::debug},
    {"info", LogLevel::info},  {"warn", LogLevel::warn},   {"error", LogLevel::error},
    {"critical", LogLevel::critical},
};

const NameMap<LogSinks> logSinksNames = {
    {"none", LogSinks::none},
    {"file", LogSinks::file},
    {"screen", LogSinks::screen},
    {"file_screen", LogSinks::file_screen},
};

const NameMap<IpAddress> ipAddressNames = {
    {"Any", IpAddress::Any},         {"Broadcast", IpAddress::Broadcast},
    {"Loopback", IpAddress::Loopback}, {"None", IpAddress::None},
    {"IPv6Any", IpAddress::IPv6Any}, {"IPv6Loopback", IpAddress::IPv6Loopback},
    {"IPv6None", IpAddress::IPv6None},
};

const NameMap<IpVersion> ipVersionNames = {
    {"IPv4", IpVersion::IPv4},
    {"IPv6", IpVersion::IPv6},
    {"IPunspec", IpVersion::IPunspec},
};

// "None" and "IPv6None" listen like "Broadcast" and "IPv6Any".
const std::map<IpAddress, std::string> ipAddressTexts = {
    {IpAddress::Any, "0.0.0.0"},
    {IpAddress::Broadcast, "255.255.255.255"},
    {IpAddress::Loopback, "127.0.0.1"},
    {IpAddress::None, "255.255.255.255"},
    {IpAddress::IPv6Any, "0:0:0:0:0:0:0:0"},
    {IpAddress::IPv6Loopback, "0:0:0:0:0:0:0:1"},
    {IpAddress::IPv6None, "0:0:0:0:0:0:0:0"},
};

const std::string& ipAddressText(IpAddress address) {
    const auto found = ipAddressTexts.find(address);
    // Every enumerator has a row, so this throws only for a number cast to IpAddress outside them.
    if (found == ipAddressTexts.end()) throwTypeConversionError();
    // The reference points into the static map and stays valid for the program's run.
    return found->second;
}

}  // namespace tarvel::zef_server::startup::config
