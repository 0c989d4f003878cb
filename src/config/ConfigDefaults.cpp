/*
 * Builds the built-in defaults as one JSON object of texts keyed by parameter name and wraps it in
 * a getter. Numbers are written as text too, because the getter hands every value out as a string.
 */
#include "config/ConfigDefaults.h"

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "config/ConfigEnums.h"
#include "config/ConfigParameters.h"

namespace tarvel::zef_server::startup::config {
namespace {

std::string name(ParameterId id) { return parameterName(id); }

}  // namespace

std::shared_ptr<GetterJson> defaultConfig() {
    // The names come from the enum tables, so they match what nameToEnum reads back. enumToName
    // throws only for a value that has no name.
    const auto level = enumToName(LogLevel::info);
    const auto sinks = enumToName(LogSinks::file);
    nlohmann::json defaults = nlohmann::json::object();
    for (const auto id : {ParameterId::coutLogLevel, ParameterId::srvLogLevel, ParameterId::webLogLevel,
                          ParameterId::cmdLogLevel, ParameterId::setLogLevel, ParameterId::ddLogLevel,
                          ParameterId::commLogLevel, ParameterId::hartLogLevel, ParameterId::helpLogLevel}) {
        defaults[name(id)] = level;
    }
    for (const auto id : {ParameterId::srvLogSinks, ParameterId::webLogSinks, ParameterId::cmdLogSinks,
                          ParameterId::setLogSinks, ParameterId::ddLogSinks, ParameterId::commLogSinks,
                          ParameterId::hartLogSinks, ParameterId::helpLogSinks}) {
        defaults[name(id)] = sinks;
    }
    defaults[name(ParameterId::appLogFile)] = "ZefServer.log";
    defaults[name(ParameterId::appLogFileSize)] = "10485760";
    defaults[name(ParameterId::appLogFileCount)] = "1";
    defaults[name(ParameterId::hartLogFile)] = "HartDriver.log";
    defaults[name(ParameterId::hartLogFileSize)] = "20971520";
    defaults[name(ParameterId::hartLogFileCount)] = "2";
    defaults[name(ParameterId::hartPingTimeout)] = "10000";
    defaults[name(ParameterId::ipAddress)] = enumToName(IpAddress::Loopback);
    defaults[name(ParameterId::ipVersion)] = enumToName(IpVersion::IPv4);
    defaults[name(ParameterId::tcpPort)] = "8000";
    defaults[name(ParameterId::logFlushTimeout)] = "7";
    // The object is moved into the getter rather than copied.
    return std::make_shared<GetterJson>(std::move(defaults));
}

}  // namespace tarvel::zef_server::startup::config
