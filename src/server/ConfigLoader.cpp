#include "server/ConfigLoader.h"

#include <exception>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "helpers/Files.h"
#include "server/ConfigEnums.h"
#include "server/ConfigParameters.h"
#include "server/Loggers.h"
#include "server/ZefServerError.h"
#include "settings/SettingsManager.h"

namespace tarvel::zef_server::startup::config {
namespace {

using nlohmann::json;

std::string name(ParameterId id) { return parameterName(id); }

}  // namespace

std::shared_ptr<GetterJson> defaultConfig() {
    const auto level = enumToName(LogLevel::info);
    const auto sinks = enumToName(LogSinks::file);
    json defaults = json::object();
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
    return std::make_shared<GetterJson>(std::move(defaults));
}

std::shared_ptr<GetterJson> readConfigFile(const std::filesystem::path& path, const std::string& section) {
    std::string text = "{}";
    try {
        text = settings_manager::SettingsManager::create(path)->readSection(section);
    } catch (const std::exception& e) {
        loggers::zefServer()->error(
            fmt::format("Reading file: '{}', section: '{}'\n  --{}", helpers::pathToUtf8(path), section, e.what()));
    }
    return std::make_shared<GetterJson>(json::parse(text, nullptr, true, false));
}

std::shared_ptr<GetterJoint> makeCliJoint(std::shared_ptr<GetterBase> batch, std::shared_ptr<GetterBase> cli) {
    const auto dataRoot = helpers::pathToUtf8(helpers::programDataFolder());
    const auto execRoot = helpers::pathToUtf8(helpers::executableFolder());
    const auto paths = std::make_shared<GetterPaths>(execRoot, dataRoot);
    auto joint = std::make_shared<GetterJoint>(std::vector<std::shared_ptr<GetterBase>>{paths, batch, cli});
    // A root given by the batch file or the command line is taken as it is: nothing appended.
    paths->dataRoot = helpers::utf8ToPath(joint->getValue(name(ParameterId::tarvelFolder)));
    paths->execRoot = helpers::utf8ToPath(joint->getValue(name(ParameterId::execFolder)));
    return joint;
}

std::shared_ptr<GetterBase> loadConfig(const LoadConfigArgs& args) {
    const auto defaults = defaultConfig();
    std::shared_ptr<GetterBase> batch;
    if (const auto batchFile = args.cliParser->get(name(ParameterId::batchFile))) {
        batch = readConfigFile(helpers::utf8ToPath(*batchFile), "");
    } else {
        batch = std::make_shared<GetterJson>(json::object());
    }
    const auto inner = makeCliJoint(batch, args.cliParser);
    const auto settings =
        readConfigFile(helpers::utf8ToPath(inner->getValue(name(ParameterId::settingsFile))), args.settingsSection);
    const auto config = readConfigFile(helpers::utf8ToPath(inner->getValue(name(ParameterId::configFile))), "");
    const GetterJoint outer({defaults, config, settings, inner});

    json result = json::object();
    bool valid = true;
    for (const auto id : ParameterIds()) {
        const auto parameter = name(id);
        const auto value = outer.getValue(parameter);
        if (!parameterTable.at(id).validator(value)) {
            loggers::cout()->error(fmt::format("Wrong value of parameter: {} : '{}'", parameter, value));
            valid = false;
        }
        result.emplace(parameter, value);
    }
    if (!valid) throw std::system_error(zef_server::make_error_code(ZefServerError::INVALID_ARGUMENTS));
    return std::make_shared<GetterJson>(std::move(result));
}

}  // namespace tarvel::zef_server::startup::config
