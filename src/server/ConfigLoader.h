#pragma once
// Configuration assembly: the sources of one pass layered in rising precedence (built-in
// defaults, configuration file, settings section, computed paths, batch file, command line),
// then every parameter validated. Main thread, once per pass.

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "config/ConfigDefaults.h"
#include "config/ConfigGetters.h"
#include "config/GetterBase.h"
#include "server/CliParser.h"
#include "server/StartupNotes.h"

namespace tarvel::zef_server::startup::config {

struct LoadConfigArgs {
    std::shared_ptr<CliParser> cliParser;
    /// The settings section that holds configuration, e.g. "ZefServer/Config".
    const char* settingsSection;
    /// Where the messages about files that cannot be read go, for the log once it is set up;
    /// none: to the console alone.
    std::shared_ptr<StartupNotes> notes = nullptr;
};

/// The validated configuration, one value per parameter (an AssembledConfig, which also tells
/// where each value came from). A file that cannot be read or is not JSON gives nothing, after
/// "Reading file: '<path>', section: '<section>'\n  --<reason>" (for JSON that fails, the
/// reason says where: "Json processing error: parse error at line 1, column 20: ..."); so does a
/// configuration or batch file that is empty or whose document is no object, with a warning, and
/// a batch file or a configuration file named by the command line or the batch file that is not
/// there ("...\n  --there is no such file: it gives no parameter"; the default configuration file
/// missing is silent). Each wrong value is logged on "cout" as "Wrong value of
/// parameter: <name> : '<value>'" with a second line naming its source and what the parameter
/// takes; all parameters are checked, then ZefServer INVALID_ARGUMENTS is raised. A value that is
/// not text in a file is such a wrong value, unless a stronger source gives that parameter: then
/// it is logged and passed over. So is a log file name from the configuration file or the
/// settings section that is no file name alone (see ConfigFileValues.h), or one that names a file
/// the server keeps (LogFileClash.h); from another source the latter is a wrong value. A member
/// of the configuration file or the batch file that names no parameter, and a path in the
/// configuration file, are ignored with a warning (unknownKeyWarnings in CliNames.h).
std::shared_ptr<GetterBase> loadConfig(const LoadConfigArgs& args);

/// Computed paths < batch file < command line, with the roots of the paths moved to the
/// `tarvelFolder` and `execFolder` that the batch file or command line give. Without a
/// `tarvelFolder` there, the environment must give the data root, or std::runtime_error says
/// what to set.
std::shared_ptr<GetterJoint> makeCliJoint(std::shared_ptr<GetterBase> batch, std::shared_ptr<GetterBase> cli);

}  // namespace tarvel::zef_server::startup::config
