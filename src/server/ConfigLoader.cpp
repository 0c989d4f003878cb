#include "server/ConfigLoader.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "helpers/Files.h"
#include "server/ConfigEnums.h"
#include "server/ConfigFileValues.h"
#include "server/ConfigParameters.h"
#include "server/Loggers.h"
#include "server/ZefServerError.h"
#include "settings/SettingsManager.h"

namespace tarvel::zef_server::startup::config {
namespace {

using nlohmann::json;

std::string name(ParameterId id) { return parameterName(id); }

void logWrongValue(const std::string& parameter, const std::string& value) {
    loggers::cout()->error(fmt::format("Wrong value of parameter: {} : '{}'", parameter, value));
}

// A log file from the configuration file or the settings section that names a folder is passed
// over: a weaker source's name (the default) serves instead.
void dropLogFilePaths(json& document) {
    if (!document.is_object()) return;
    for (const auto id : {ParameterId::appLogFile, ParameterId::hartLogFile}) {
        const auto found = document.find(name(id));
        if (found == document.end() || !found->is_string()) continue;
        const auto text = found->get<std::string>();
        if (isFileName(text)) continue;
        logWrongValue(name(id), text);
        document.erase(found);
    }
}

// A value that is not text fails the lookup of its parameter, and with it start-up. Where a
// stronger source gives the parameter anyway, it is passed over instead: otherwise one bad value
// written to the settings would stop every later start, whatever the command line says.
void dropOverriddenNonText(json& document, const GetterBase& stronger) {
    if (!document.is_object()) return;
    for (const auto id : ParameterIds()) {
        const auto parameter = name(id);
        const auto found = document.find(parameter);
        if (found == document.end() || found->is_string() || !stronger.get(parameter)) continue;
        logWrongValue(parameter, found->dump());
        document.erase(found);
    }
}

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

namespace {

// The section of a JSON file ("" for the whole document) as a JSON value; a file that cannot be
// read or parsed is logged on "ZefServer" and gives {}, it never fails.
json readConfigDocument(const std::filesystem::path& path, const std::string& section) {
    std::string text = "{}";
    try {
        text = settings_manager::SettingsManager::create(path)->readSection(section);
    } catch (const std::exception& e) {
        loggers::zefServer()->error(
            fmt::format("Reading file: '{}', section: '{}'\n  --{}", helpers::pathToUtf8(path), section, e.what()));
    }
    return json::parse(text, nullptr, true, false);
}

// The data root of the environment, for the default data folder.
std::string environmentDataRoot() {
    try {
        return helpers::pathToUtf8(helpers::programDataFolder());
    } catch (const std::logic_error& e) {
        throw std::runtime_error(
            fmt::format("{}: name one with -tarvelFolder=<folder>, on the command line or in the batch file", e.what()));
    }
}

}  // namespace

std::shared_ptr<GetterJoint> makeCliJoint(std::shared_ptr<GetterBase> batch, std::shared_ptr<GetterBase> cli) {
    // A data folder that the batch file or the command line names needs no root from the
    // environment, which a service or a scheduled job may lack.
    const bool dataFolderNamed = GetterJoint({batch, cli}).get(name(ParameterId::tarvelFolder)).has_value();
    const auto dataRoot = dataFolderNamed ? std::string() : environmentDataRoot();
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
    auto batchDocument = json::object();
    if (const auto batchFile = args.cliParser->get(name(ParameterId::batchFile))) {
        batchDocument = readConfigDocument(helpers::utf8ToPath(*batchFile), "");
    }
    dropOverriddenNonText(batchDocument, *args.cliParser);
    const auto inner = makeCliJoint(std::make_shared<GetterJson>(std::move(batchDocument)), args.cliParser);

    auto settingsDocument =
        readConfigDocument(helpers::utf8ToPath(inner->getValue(name(ParameterId::settingsFile))), args.settingsSection);
    dropLogFilePaths(settingsDocument);
    dropOverriddenNonText(settingsDocument, *inner);
    const auto settings = std::make_shared<GetterJson>(std::move(settingsDocument));

    auto configDocument = readConfigDocument(helpers::utf8ToPath(inner->getValue(name(ParameterId::configFile))), "");
    dropLogFilePaths(configDocument);
    dropOverriddenNonText(configDocument, GetterJoint({settings, inner}));
    const auto config = std::make_shared<GetterJson>(std::move(configDocument));

    const GetterJoint outer({defaults, config, settings, inner});

    json result = json::object();
    bool valid = true;
    for (const auto id : ParameterIds()) {
        const auto parameter = name(id);
        const auto value = outer.getValue(parameter);
        if (!parameterTable.at(id).validator(value)) {
            logWrongValue(parameter, value);
            // "-tcpPort 8080": the value went to a word of its own.
            if (value.empty() && args.cliParser->hasFlag(parameter)) {
                loggers::cout()->error(fmt::format("  A value is given as -{}=value (with '=', no blank)", parameter));
            }
            valid = false;
        }
        result.emplace(parameter, value);
    }
    if (!valid) throw std::system_error(zef_server::make_error_code(ZefServerError::INVALID_ARGUMENTS));
    return std::make_shared<GetterJson>(std::move(result));
}

}  // namespace tarvel::zef_server::startup::config
