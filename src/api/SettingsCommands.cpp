#include "api/SettingsCommands.h"

#include <utility>

#include "api/CommandParams.h"
#include "helpers/JsonText.h"
#include "server/ConfigFileValues.h"

namespace tarvel::command_manager {

using nlohmann::json;

std::string ReadSettingsCommand::execute(const std::string& params) {
    const auto section = readParams(params, [](const json& object) { return object.at("section").get<std::string>(); });
    return component->readSection(section);
}

std::string WriteSettingsCommand::execute(const std::string& params) {
    auto [section, settings] = readParams(params, [&params](const json& object) {
        auto section = object.at("section").get<std::string>();
        const auto& settings = object.at("settings");
        // A value the configuration would refuse would stop the next start of the server.
        if (!zef_server::startup::config::keepsConfigAcceptable(section, settings)) throwInvalidParams();
        return std::make_pair(std::move(section), helpers::dumpWithRoom(settings, 0, params.size()));
    });
    component->writeSection(section, std::move(settings));
    return kNullResult;
}

}  // namespace tarvel::command_manager
