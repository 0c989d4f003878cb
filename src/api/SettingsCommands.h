#pragma once
// "readSettings" and "writeSettings": whole sections of the settings file, named by a JSON
// pointer without its leading "/" (the empty name is the whole document).

#include <memory>
#include <string>

#include "api/CommandBase.h"
#include "settings/SettingsManager.h"

namespace tarvel::command_manager {

class ReadSettingsCommand final : public CommandBase {
public:
    explicit ReadSettingsCommand(std::shared_ptr<settings_manager::SettingsManager> settingsManager);
    /// {"section": text} -> the section's value; {} when there is no such section.
    std::string execute(const std::string& params) override;

private:
    std::shared_ptr<settings_manager::SettingsManager> settingsManager;
};

class WriteSettingsCommand final : public CommandBase {
public:
    explicit WriteSettingsCommand(std::shared_ptr<settings_manager::SettingsManager> settingsManager);
    /// {"section": text, "settings": any value} -> {"value":null} once the file holds it.
    std::string execute(const std::string& params) override;

private:
    std::shared_ptr<settings_manager::SettingsManager> settingsManager;
};

}  // namespace tarvel::command_manager
