#include "api/SettingsCommands.h"

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <set>
#include <utility>

#include "api/CommandParams.h"
#include "communication/CommunicationServer.h"
#include "config/AssembledConfig.h"
#include "config/ConfigDefaults.h"
#include "config/ConfigFileValues.h"
#include "config/ConfigParameters.h"
#include "config/ListenValues.h"
#include "config/LogFileClash.h"
#include "helpers/JsonText.h"
#include "settings/SectionPaths.h"

namespace tarvel::command_manager {
namespace {

using nlohmann::json;

// The stored channels stay a list (or nothing), which restores and later stores can use.
bool keepsChannelsUsable(const std::string& section, const json& settings) {
    using settings_manager::WriteAtKept;
    const auto write = settings_manager::writeAtKept(section, settings, communication_server::channelsSection);
    if (write.where != WriteAtKept::AT) return true;
    return !write.unreachable && (write.value == nullptr || write.value->is_null() || write.value->is_array());
}

// The parameters whose values are checked together with others of the next start.
const std::string kJointlyChecked[] = {"ipAddress", "ipVersion", "tcpPort", "appLogFile", "hartLogFile",
                                       "appLogFileCount", "hartLogFileCount"};

}  // namespace

bool WriteSettingsCommand::keepsNextStartPossible(const std::string& section, const json& settings) {
    using settings_manager::WriteAtKept;
    namespace config_ns = zef_server::startup::config;
    const auto write = settings_manager::writeAtKept(section, settings, config_ns::kConfigSection);
    if (write.where == WriteAtKept::ELSEWHERE) return true;
    if (write.where == WriteAtKept::INSIDE &&
        std::find(std::begin(kJointlyChecked), std::end(kJointlyChecked), write.below.front()) == std::end(kJointlyChecked)) {
        return true;
    }
    // The section as this write leaves it.
    json after = json::object();
    if (write.where == WriteAtKept::AT) {
        if (write.value != nullptr && write.value->is_object()) after = *write.value;
    } else {
        try {
            after = json::parse(component->readSection(config_ns::kConfigSection));
        } catch (const std::exception&) {
            return true;  // the store itself refuses a file it cannot read
        }
        if (!after.is_object()) after = json::object();
        after[write.below.front()] = settings;
    }
    // Each written value is judged on its own, as a start would take it with no stronger source
    // than the settings: the command line of this run need not be given again. So the section as
    // this write leaves it, else a weaker source (the configuration file, the default); the paths,
    // which only stronger sources give, as this run has them.
    const auto* assembled = dynamic_cast<const config_ns::AssembledConfig*>(config.get());
    const auto defaults = config_ns::defaultConfig();
    const auto weaker = [&](const std::string& name) -> std::optional<std::string> {
        if (!assembled) return defaults->get(name);
        const auto value = assembled->weakerThan(name, config_ns::ConfigSource::SETTINGS_FILE);
        return value ? std::optional(value->value) : std::nullopt;
    };
    json next = json::object();
    std::set<std::string> fromSection;  // a problem is the write's only where it brings a value
    for (const auto id : config_ns::ParameterIds()) {
        const auto name = config_ns::parameterName(id);
        const auto found = after.find(name);
        if (id <= config_ns::ParameterId::logFolder) {
            if (const auto running = config ? config->get(name) : std::nullopt) next[name] = *running;
        } else if (found != after.end() && found->is_string()) {
            next[name] = *found;
            fromSection.insert(name);
        } else if (const auto value = weaker(name)) {
            next[name] = *value;
        }
    }
    const config_ns::GetterJson values(next);
    const auto has = [&next](const char* name) { return next.contains(name); };
    const auto brings = [&fromSection](std::initializer_list<const char*> names) {
        return std::any_of(names.begin(), names.end(), [&](const char* name) { return fromSection.count(name) != 0; });
    };
    if (brings({"ipAddress", "ipVersion"}) &&
        config_ns::listenAddressProblem(values.getValue("ipAddress"), values.getValue("ipVersion"))) {
        return false;
    }
    if (brings({"tcpPort"}) && config_ns::listenPortProblem(values.getValue("tcpPort"))) return false;
    // Where the logs go is known only with the paths, which only the running configuration has.
    if (brings({"appLogFile", "hartLogFile", "appLogFileCount", "hartLogFileCount"}) && has("logFolder") &&
        has("settingsFile") && has("configFile")) {
        for (const auto id : {config_ns::ParameterId::appLogFile, config_ns::ParameterId::hartLogFile}) {
            if (config_ns::logFileClash(values, id)) return false;
        }
    }
    return true;
}

namespace {

std::string sectionOf(const std::string& params) {
    return readParams(params, [](const json& object) { return object.at("section").get<std::string>(); });
}

}  // namespace

std::string ReadSettingsCommand::execute(const std::string& params) {
    return component->readSection(sectionOf(params));
}

std::optional<std::string> ReadSettingsCommand::executeAtOnce(const std::string& params) {
    return component->readSectionUpTo(sectionOf(params), kSmallSection);
}

std::string WriteSettingsCommand::execute(const std::string& params) {
    auto [section, settings] = readParams(params, [this, &params](const json& object) {
        auto section = object.at("section").get<std::string>();
        const auto& settings = object.at("settings");
        // A value the configuration would refuse would stop the next start of the server, and a
        // section the server keeps in another shape would fail its every later use.
        if (!zef_server::startup::config::keepsConfigAcceptable(section, settings) ||
            !keepsChannelsUsable(section, settings) || !keepsNextStartPossible(section, settings)) {
            throwInvalidParams();
        }
        return std::make_pair(std::move(section), helpers::dumpWithRoom(settings, 0, params.size()));
    });
    component->writeSection(section, std::move(settings));
    return kNullResult;
}

}  // namespace tarvel::command_manager
