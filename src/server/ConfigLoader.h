#pragma once
// Configuration assembly: the sources of one pass layered in rising precedence (built-in
// defaults, configuration file, settings section, computed paths, batch file, command line),
// then every parameter validated. Main thread, once per pass.

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "server/CliParser.h"
#include "server/ConfigGetters.h"
#include "server/GetterBase.h"

namespace tarvel::zef_server::startup::config {

struct LoadConfigArgs {
    std::shared_ptr<CliParser> cliParser;
    /// The settings section that holds configuration, e.g. "ZefServer/Config".
    const char* settingsSection;
};

/// The validated configuration, one value per parameter. Each failed validation is logged on
/// "cout", all parameters are checked, then ZefServer INVALID_ARGUMENTS is raised. A value that
/// is not a JSON string in a file raises the JSON library's type error, unless a stronger source
/// gives that parameter: then it is logged as a wrong value and passed over. A log file name with
/// a folder part from the configuration file or the settings section is logged as a wrong value
/// and passed over too (see ConfigFileValues.h).
std::shared_ptr<GetterBase> loadConfig(const LoadConfigArgs& args);

/// Every parameter but the paths.
std::shared_ptr<GetterJson> defaultConfig();

/// Computed paths < batch file < command line, with the roots of the paths moved to the
/// `tarvelFolder` and `execFolder` that the batch file or command line give. Without a
/// `tarvelFolder` there, the environment must give the data root, or std::runtime_error says
/// what to set.
std::shared_ptr<GetterJoint> makeCliJoint(std::shared_ptr<GetterBase> batch, std::shared_ptr<GetterBase> cli);

}  // namespace tarvel::zef_server::startup::config
