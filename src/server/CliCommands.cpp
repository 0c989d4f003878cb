/*
 * Keeps the command-line commands and post commands in tables, each with a name, a help text and
 * an action, and runs those that the parser found. Post command actions also get the server
 * context. Commands run in the order of their id lists. An action returns whether start-up goes
 * on, and each action here returns false once it has printed.
 */
#include "server/CliCommands.h"

#include <string>

#include <fmt/format.h>

#include "base/BuildRecord.h"
#include "base/Loggers.h"
#include "base/Version.h"
#include "config/ConfigParameters.h"
#include "server/ZefServerContext.h"

namespace tarvel::zef_server::startup {
namespace {

using loggers::cout;

// One dash, as the README writes them (any number is read); wide enough for the longest
// parameter with its "=value".
void printRow(const std::string& name, const char* description) {
    // The name is padded to 25 characters, so a 4-character name with "=value" (10 wide) gets 15
    // spaces before the colon.
    cout()->info(fmt::format("    -{:<25}: {}", name, description));
}

}  // namespace

// "h" and "v" have empty descriptions, so -h prints their rows with nothing after the colon.
const std::map<CliCommandId, CliCommandInfo> cliCommandTable = {
    {CliCommandId::help, {"help", "Show this help", printHelp}},
    {CliCommandId::h, {"h", "", printHelp}},
    {CliCommandId::version, {"version", "Show version and exit", printVersion}},
    {CliCommandId::v, {"v", "", printVersion}},
};

const std::map<CliPostCommandId, CliPostCommandInfo> cliPostCommandTable = {
    {CliPostCommandId::config, {"config", "Show resultant config and exit", printConfig}},
};

// Stops at the first given command whose action returns false, so no later command runs; gives
// true when none was given or all returned true.
bool runCliCommands(std::shared_ptr<CliParser> cliParser) {
    for (const auto id : CliCommandIds()) {
        const auto& command = cliCommandTable.at(id);
        if (cliParser->get(command.name) && !command.action()) return false;
    }
    return true;
}

// Only asks whether any post command was named; it runs none of them.
bool postCommandGiven(const CliParser& cliParser) {
    for (const auto id : CliPostCommandIds()) {
        if (cliParser.get(cliPostCommandTable.at(id).name)) return true;
    }
    return false;
}

bool runCliPostCommands(CliPostCommandArgs args) {
    for (const auto id : CliPostCommandIds()) {
        const auto& command = cliPostCommandTable.at(id);
        if (args.cliParser->get(command.name) && !command.action(args.context)) return false;
    }
    return true;
}

bool printHelp() {
    cout()->info("Help:");
    cout()->info("  CLI parameters:");
    for (const auto id : config::ParameterIds()) {
        const auto& parameter = config::parameterTable.at(id);
        printRow(std::string(parameter.name) + "=value", parameter.description);
    }
    cout()->info("  CLI commands:");
    for (const auto id : CliCommandIds()) printRow(cliCommandTable.at(id).name, cliCommandTable.at(id).description);
    cout()->info("  CLI post commands:");
    for (const auto id : CliPostCommandIds()) {
        printRow(cliPostCommandTable.at(id).name, cliPostCommandTable.at(id).description);
    }
    // False, so runCliCommands reports false right after the help is printed.
    return false;
}

bool printVersion() {
    cout()->info(fmt::format("Version: {}", versionToJson().dump(2)));
    if (buildUncommittedChanges()) cout()->info(kUncommittedChangesNote);
    // False as with help: nothing after the version runs in runCliCommands.
    return false;
}

bool printConfig(std::shared_ptr<ZefServerContext> context) {
    cout()->info("Configuration: ");
    const auto config = context->getConfig();
    for (const auto id : config::ParameterIds()) {
        const auto name = config::parameterName(id);
        // One dash, as -h and the command line write the names; the values in one column.
        cout()->info(fmt::format("  -{:<21} : '{}'", name, config->getValue(name)));
    }
    return false;
}

}  // namespace tarvel::zef_server::startup
