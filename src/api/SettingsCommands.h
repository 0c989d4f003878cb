#pragma once
// "readSettings" and "writeSettings": whole sections of the settings file, named by a JSON
// pointer without its leading "/" (the empty name is the whole document).

#include <memory>
#include <string>

#include "api/CommandBase.h"
#include "settings/SettingsManager.h"

namespace tarvel::command_manager {

class ReadSettingsCommand final : public CommandOn<settings_manager::SettingsManager> {
public:
    using CommandOn::CommandOn;
    /// {"section": text} -> the section's value; {} when there is no such section.
    std::string execute(const std::string& params) override;
};

class WriteSettingsCommand final : public CommandOn<settings_manager::SettingsManager> {
public:
    using CommandOn::CommandOn;
    /// {"section": text, "settings": any value} -> {"value":null} once the file holds it.
    /// RpcError INVALID_PARAMS for a value that the configuration would not take from the section
    /// "ZefServer/Config" (not text, failing its parameter's check, a log file in a folder).
    std::string execute(const std::string& params) override;
};

}  // namespace tarvel::command_manager
