#pragma once
// The commands of the command line. CLI commands ("help", "version") run before the
// configuration is read; post commands ("config") run once it is assembled, validated and set
// in the context. Each prints on "cout" and ends start-up. Main thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/EnumRange.h"
#include "server/CliParser.h"

namespace tarvel::zef_server {
class ZefServerContext;
}

namespace tarvel::zef_server::startup {

/// What start-up hands to the post commands.
struct CliPostCommandArgs {
    std::shared_ptr<CliParser> cliParser;
    std::shared_ptr<ZefServerContext> context;
};

enum class CliCommandId : std::uint16_t { help, h, version, v };
inline constexpr std::size_t kCliCommandCount = 4;
using CliCommandIds = EnumRange<CliCommandId, kCliCommandCount>;

enum class CliPostCommandId : std::uint16_t { config };
inline constexpr std::size_t kCliPostCommandCount = 1;
using CliPostCommandIds = EnumRange<CliPostCommandId, kCliPostCommandCount>;

/// An action returns true to let start-up go on, false to end it.
struct CliCommandInfo {
    const char* name;
    const char* description;
    std::function<bool()> action;
};

struct CliPostCommandInfo {
    const char* name;
    const char* description;
    std::function<bool(std::shared_ptr<ZefServerContext>)> action;
};

extern const std::map<CliCommandId, CliCommandInfo> cliCommandTable;
extern const std::map<CliPostCommandId, CliPostCommandInfo> cliPostCommandTable;

/// Runs the first command given, in id order; false when one ran.
bool runCliCommands(std::shared_ptr<CliParser> cliParser);
/// Whether a post command is given: start-up will end after it, without serving.
bool postCommandGiven(const CliParser& cliParser);
/// Runs the first post command given; false when one ran.
bool runCliPostCommands(CliPostCommandArgs args);

/// The parameters (each as -name=value), commands and post commands with their descriptions.
bool printHelp();
/// "Version: " and the version object, indented by two spaces; then kUncommittedChangesNote when
/// the source of the build had uncommitted changes.
bool printVersion();
/// "Configuration: " and one line per parameter with its value, in table order ("  -name  : 'value'").
bool printConfig(std::shared_ptr<ZefServerContext> context);

}  // namespace tarvel::zef_server::startup
