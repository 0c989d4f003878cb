#include "api/SettingsCommands.h"

#include <utility>

#include "api/CommandParams.h"

namespace tarvel::command_manager {

using nlohmann::json;

ReadSettingsCommand::ReadSettingsCommand(std::shared_ptr<settings_manager::SettingsManager> settingsManager)
    : settingsManager(std::move(settingsManager)) {}

std::string ReadSettingsCommand::execute(const std::string& params) {
    const auto section = readParams(params, [](const json& object) { return object.at("section").get<std::string>(); });
    return settingsManager->readSection(section);
}

WriteSettingsCommand::WriteSettingsCommand(std::shared_ptr<settings_manager::SettingsManager> settingsManager)
    : settingsManager(std::move(settingsManager)) {}

std::string WriteSettingsCommand::execute(const std::string& params) {
    auto [section, settings] = readParams(params, [](const json& object) {
        return std::make_pair(object.at("section").get<std::string>(), object.at("settings").dump());
    });
    settingsManager->writeSection(section, settings);
    return kNullResult;
}

}  // namespace tarvel::command_manager
