/*
 * Tests the server's command-line commands. runCliCommands runs the first of help or version in
 * table order and returns false so that start-up ends. printHelp and printVersion write to the
 * cout logger. runCliPostCommands, given a configured ZefServerContext, prints every configuration
 * value for -config. Each test captures the cout logger with LogCapture and compares whole lines,
 * which begin with the level.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/BuildRecord.h"
#include "base/Loggers.h"
#include "base/Version.h"
#include "base/ZefServerState.h"
#include "config/ConfigGetters.h"
#include "config/ConfigParameters.h"
#include "server/CliCommands.h"
#include "server/ZefServerContext.h"
#include "support/LogCapture.h"

namespace {

using namespace tarvel::zef_server;
using namespace tarvel::zef_server::startup;
using tarvel::test::LogCapture;

// Inserts the program name as argv[0], so every listed word is an argument. The vector's data is
// passed as argv.
std::shared_ptr<CliParser> parser(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "zefserver");
    return std::make_shared<CliParser>(static_cast<int>(arguments.size()), arguments.data());
}

TEST(CliCommands, FirstCommandInTableOrderRunsAndEndsStartUp) {
    struct Case {
        std::vector<const char*> arguments;
        // nullptr means runCliCommands must return true, so start-up goes on, and must log
        // nothing.
        const char* firstLine;  // nullptr: nothing ran
    };
    // Names match with case: -HELP and -Version run nothing. "--help=0" still runs help, so a
    // double dash and a value are accepted. "-help=" with an empty value does not count. -config
    // is a post command and leaves runCliCommands returning true.
    const Case cases[] = {
        {{"-help"}, "info Help:"},
        {{"-h"}, "info Help:"},
        {{"--help=0"}, "info Help:"},
        {{"-version"}, "info Version: {"},
        {{"-v"}, "info Version: {"},
        {{"-version", "-help"}, "info Help:"},  // help comes first in the table
        {{"-v", "-h"}, "info Help:"},
        {{"-help", "-config"}, "info Help:"},
        {{"-help="}, nullptr},  // no value and no flag
        {{"-HELP", "-Version", "-foo=bar", "help", "-5"}, nullptr},
        {{"-config"}, nullptr},  // a post command: not run here
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto* a : c.arguments) shown += std::string(a) + " ";
        SCOPED_TRACE(shown);
        // A fresh capture for each case keeps one case's lines out of the next.
        LogCapture out(loggers::cout());
        const bool goOn = runCliCommands(parser(c.arguments));
        EXPECT_EQ(goOn, c.firstLine == nullptr);
        if (c.firstLine == nullptr) {
            EXPECT_TRUE(out.lines().empty());
        } else {
            ASSERT_FALSE(out.lines().empty());
            // rfind(prefix, 0) returns 0 only when the first line starts with the expected text.
            EXPECT_EQ(out.lines().front().rfind(c.firstLine, 0), 0u) << out.lines().front();
        }
    }
}

// A parameter's row shows the form its value takes: -name=value, one argument.
TEST(CliCommands, HelpListsParametersWithTheirFormThenCommandsAndPostCommands) {
    LogCapture out(loggers::cout());
    EXPECT_FALSE(printHelp());
    const auto lines = out.lines();
    // Two heading lines, one row for each parameter, the commands heading, 4 command rows (help,
    // h, version, v), the post-commands heading and the -config row.
    ASSERT_EQ(lines.size(), 2 + config::kParameterCount + 1 + 4 + 1 + 1);
    EXPECT_EQ(lines[0], "info Help:");
    EXPECT_EQ(lines[1], "info   CLI parameters:");
    EXPECT_EQ(lines[2], "info     -tarvelFolder=value       : Path to ZefServer data dir");
    // Row i + 2 is parameter i. So lines[11] is parameter 9, and lines[38] is parameter 36, the
    // last of the 37 that 2 + 37 + 7 lines imply.
    EXPECT_EQ(lines[11], "info     -coutLogLevel=value       : Cout log level (trace, debug, info, warn, error, critical, none)");
    EXPECT_EQ(lines[38], "info     -logFlushTimeout=value    : Log flush period in seconds");
    // As the README has them: no channel is closed for its silence, and the two addresses that no
    // client can reach are refused, not offered.
    EXPECT_EQ(lines[34], "info     -hartPingTimeout=value    : HartDriver channel inactivity period in ms: taken and "
                         "checked as a whole number, but nothing acts on it");
    EXPECT_EQ(lines[35], "info     -ipAddress=value          : IP address to listen on (Loopback, Any, IPv6Loopback, "
                         "IPv6Any, IPv6None, an address or a host name); Broadcast and None no client can reach, and "
                         "are refused");
    // In table order, each named once.
    for (std::size_t i = 0; i < config::kParameterCount; ++i) {
        const auto& row = config::parameterTable.at(static_cast<config::ParameterId>(i));
        // The prefix compared is "info     -" (10 characters), the name, and "=value" (6
        // characters). For tcpPort that is 16 + 7 = 23 characters.
        EXPECT_EQ(lines[2 + i].substr(0, 16 + std::string(row.name).size()), std::string("info     -") + row.name + "=value");
    }
    // The last 7 lines show that the short aliases h and v have rows with an empty description.
    const std::vector<std::string> tail(lines.end() - 7, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "info   CLI commands:",
                        "info     -help                     : Show this help",
                        "info     -h                        : ",
                        "info     -version                  : Show version and exit",
                        "info     -v                        : ",
                        "info   CLI post commands:",
                        "info     -config                   : Show resultant config and exit",
                    }));
}

// A build from a source with uncommitted changes says so below the object, so that it can be
// told from a build of the commit alone.
TEST(CliCommands, VersionPrintsTheObjectIndentedOneKeyPerLineThenWhetherTheSourceHadChanges) {
    LogCapture out(loggers::cout());
    EXPECT_FALSE(printVersion());
    // The object is indented by two spaces with one key per line, in alphabetical key order. The
    // commit is taken from versionCommit() so that it matches the build.
    std::vector<std::string> expected = {"info Version: {\n"
                                         "  \"build\": \"201\",\n"
                                         "  \"commit\": \"" + versionCommit() + "\",\n"
                                         "  \"major\": \"1\",\n"
                                         "  \"minor\": \"0\",\n"
                                         "  \"patch\": \"2\"\n"
                                         "}"};
    // The extra line is expected only when the build reports uncommitted changes.
    if (buildUncommittedChanges()) expected.push_back("info Built with uncommitted changes");
    EXPECT_EQ(out.lines(), expected);
}

TEST(CliCommands, ConfigPostCommandListsEveryValueInTableOrder) {
    nlohmann::json values = nlohmann::json::object();
    // Each value is "v" plus its id, so a row shows which parameter it came from: id 36 gives
    // 'v36'. The braces in ipAddress check that a value is printed as it is.
    for (const auto id : config::ParameterIds()) values[config::parameterName(id)] = "v" + std::to_string(int(id));
    values["tcpPort"] = "8000";
    values["ipAddress"] = "{not a format}";
    auto context = std::make_shared<ZefServerContext>(std::make_shared<ZefServerState>());
    context->setConfig(std::make_shared<config::GetterJson>(values));

    LogCapture out(loggers::cout());
    // An unknown argument runs no post command: true is returned and nothing is logged. "--config"
    // runs it and returns false.
    EXPECT_TRUE(runCliPostCommands({parser({"-foo"}), context}));
    EXPECT_TRUE(out.lines().empty());
    EXPECT_FALSE(runCliPostCommands({parser({"--config"}), context}));
    const auto lines = out.lines();
    // One heading line, then row 1 + id for each parameter id.
    ASSERT_EQ(lines.size(), 1 + config::kParameterCount);
    EXPECT_EQ(lines[0], "info Configuration: ");
    EXPECT_EQ(lines[1], "info   -tarvelFolder          : 'v0'");
    EXPECT_EQ(lines[34], "info   -ipAddress             : '{not a format}'");
    // tcpPort is id 35, so its row shows the override '8000' in place of 'v35'.
    EXPECT_EQ(lines[36], "info   -tcpPort               : '8000'");
    EXPECT_EQ(lines[37], "info   -logFlushTimeout       : 'v36'");
}

}  // namespace
