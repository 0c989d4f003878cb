#pragma once
// "readSettings" and "writeSettings": whole sections of the settings file, named by a JSON
// pointer without its leading "/" (the empty name is the whole document).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "api/CommandBase.h"
#include "config/GetterBase.h"
#include "settings/SettingsManager.h"

namespace tarvel::command_manager {

class ReadSettingsCommand final : public CommandOn<settings_manager::SettingsManager> {
public:
    /// Reads of sections larger than kSmallSection at work at once, their replies' making
    /// included; the others wait for a place. Each holds its section, up to tens of megabytes,
    /// several times over until its reply is made: side by side without a bound, a flood of large
    /// reads would take the machine's memory.
    static constexpr std::size_t kAtOnce = 2;
    /// A section whose text comes to at most this is read without a place: its reply costs little
    /// more than a "ping"'s, and it would otherwise wait behind every large read before it.
    static constexpr std::size_t kSmallSection = 16u << 10;

    using CommandOn::CommandOn;
    /// {"section": text} -> the section's value; {} when there is no such section.
    std::string execute(const std::string& params) override;
    /// execute's result for a section of at most kSmallSection.
    std::optional<std::string> executeAtOnce(const std::string& params) override;
};

class WriteSettingsCommand final : public CommandOn<settings_manager::SettingsManager> {
public:
    /// `config`: the configuration the server runs with, which tells what the next start would
    /// take from stronger and weaker sources than the settings; none: the defaults stand in.
    explicit WriteSettingsCommand(std::shared_ptr<settings_manager::SettingsManager> settings,
                                  std::shared_ptr<const zef_server::startup::GetterBase> config = nullptr)
        : CommandOn(std::move(settings)), config(std::move(config)) {}
    /// {"section": text, "settings": any value} -> {"value":null} once the file holds it.
    /// RpcError INVALID_PARAMS for a value that the configuration would not take from the section
    /// "ZefServer/Config" (see ConfigFileValues.h), for values with which a start could never
    /// listen (see ListenValues.h) or would log into a file that is not its log (see
    /// LogFileClash.h), and for a write that would leave that section anything but an object, or
    /// the stored channels anything but a list (or nothing there). Each value is judged as a start
    /// with the settings as its strongest source takes it: a value the command line overrides now
    /// is checked all the same.
    std::string execute(const std::string& params) override;

private:
    /// Whether the next start could listen and log with the values this write leaves.
    bool keepsNextStartPossible(const std::string& section, const nlohmann::json& settings);

    std::shared_ptr<const zef_server::startup::GetterBase> config;
};

}  // namespace tarvel::command_manager
