// zefserver as a user runs it, with its data folder (ProgramData) in a fresh folder.

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "RpcPost.h"
#include "ServerProcess.h"
#include "base/BuildRecord.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tarvel::test::ServerProcess;

// The server is serving (and its Ctrl+C handler armed) once this line is out.
constexpr const char* kServing = "Running on port ";

const fs::path kExecutable = ZEFSERVER_PATH;
const fs::path kExecFolder = fs::canonical(kExecutable).parent_path();

// The first 10 digits of the source's HEAD; empty without git.
std::string headCommit() {
    const std::string command = "git -C '" + std::string(ZEF_SOURCE_DIR) + "' rev-parse HEAD 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return "";
    char buffer[64] = {};
    const auto got = std::fread(buffer, 1, sizeof buffer - 1, pipe.get());
    return got >= 10 ? std::string(buffer, 10) : "";
}

class ZefServerTest : public testing::Test {
protected:
    std::unique_ptr<ServerProcess> start(const std::vector<std::string>& arguments) {
        return std::make_unique<ServerProcess>(kExecutable.string(), arguments,
                                               std::map<std::string, std::string>{{"ProgramData", programData.string()}});
    }
    static void write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    // The value "-config" prints for a parameter.
    std::string configValue(std::vector<std::string> arguments, const std::string& name) {
        arguments.push_back("-config");
        auto server = start(arguments);
        EXPECT_EQ(server->exitCode(), 0) << server->text();
        const auto prefix = "  -" + name;
        for (const auto& line : server->lines()) {
            if (line.rfind(prefix + " ", 0) == 0) return line.substr(line.find(" : '") + 4, line.size() - line.find(" : '") - 5);
        }
        ADD_FAILURE() << name << " not listed:\n" << server->text();
        return "";
    }

    tarvel::test::TempDir dir;
    const fs::path programData = dir / "ProgramData";
    const fs::path data = programData / "TarvelConfiguration";
};

TEST_F(ZefServerTest, VersionPrintsTheObjectAndReadsNothing) {
    // A source that is no repository's top states no commit of git's (see BuildRecord.Script).
    const auto commit =
        tarvel::zef_server::buildRecordFilled() ? headCommit() : std::string(tarvel::zef_server::buildShortCommitId());
    for (const char* command : {"-version", "-v", "--version"}) {
        SCOPED_TRACE(command);
        auto server = start({command});
        ASSERT_EQ(server->exitCode(), 0) << server->text();
        const auto lines = server->lines();
        // A build from a source with uncommitted changes says so after the object.
        const bool changes = tarvel::zef_server::buildUncommittedChanges();
        // The object alone: a parser reading the output finds no log line after it.
        ASSERT_EQ(lines.size(), changes ? 8u : 7u) << server->text();
        EXPECT_EQ(lines[0], "Version: {");
        EXPECT_EQ(lines[1], "  \"build\": \"201\",");
        EXPECT_EQ(lines[2].substr(0, 13), "  \"commit\": \"");
        if (!commit.empty()) {
            EXPECT_EQ(lines[2], "  \"commit\": \"" + commit + "\",");
        }
        EXPECT_EQ(lines[3], "  \"major\": \"1\",");
        EXPECT_EQ(lines[4], "  \"minor\": \"0\",");
        EXPECT_EQ(lines[5], "  \"patch\": \"2\"");
        EXPECT_EQ(lines[6], "}");
        if (changes) {
            EXPECT_EQ(lines[7], "Built with uncommitted changes");
        }
        EXPECT_FALSE(fs::exists(programData)) << "a file was made";
    }
}

TEST_F(ZefServerTest, HelpListsEveryParameterVerbatimThenCommands) {
    const std::vector<std::pair<const char*, const char*>> parameters = {
        {"tarvelFolder", "Path to ZefServer data dir"},
        {"execFolder", "Path where ZefServer configuration (json) and ZEF App dir are searched"},
        {"batchFile", "Path to the batch file with any CLI parameters (json)"},
        {"configFile", "Path to configuration file with CLI parameters (json, without paths)"},
        {"settingsFile", "Path to settings file"},
        {"ddUserRepoFolder", "Path to user DDRepo dir (user-filled set of dd files)"},
        {"ddBaseRepoFolder", "Path to base DDRepo dir (predefined set of dd files)"},
        {"zefAppFolder", "Path to ZEF App dir"},
        {"logFolder", "Path to logs dir"},
        {"coutLogLevel", "Cout log level (trace, debug, info, warn, error, critical, none)"},
        {"srvLogLevel", "ZEFServer log level"},
        {"webLogLevel", "WebServer log level"},
        {"cmdLogLevel", "CommandManager log level"},
        {"setLogLevel", "SettingManager log level"},
        {"ddLogLevel", "DDRepoManager log level"},
        {"commLogLevel", "CommunicationServer log level"},
        {"hartLogLevel", "HartDriver log level"},
        {"helpLogLevel", "Helpers log level"},
        {"srvLogSinks", "ZEFServer log target"},
        {"webLogSinks", "WebServer log target (none, file, screen, file_screen)"},
        {"cmdLogSinks", "CommandManager log target"},
        {"setLogSinks", "SettingManager log target"},
        {"ddLogSinks", "DDRepoManager log target"},
        {"commLogSinks", "CommunicationServer log target"},
        {"hartLogSinks", "HartDriver log target"},
        {"helpLogSinks", "Helpers log target"},
        {"appLogFile", "ZefServer log file (includes messages from WebServer, CommandManager, SettingsManager, "
                       "DDRepoManager, CommunicationManger, and Helpers modules)"},
        {"appLogFileSize", "ZefServer log file size in bytes"},
        {"appLogFileCount", "ZefServer log file count"},
        {"hartLogFile", "HartDriver log file"},
        {"hartLogFileSize", "HartDriver log file size in bytes"},
        {"hartLogFileCount", "HartDriver log file count"},
        {"hartPingTimeout", "HartDriver channel inactivity period in ms: taken and checked as a whole number, but "
                            "nothing acts on it"},
        {"ipAddress", "IP address to listen on (Loopback, Any, IPv6Loopback, IPv6Any, IPv6None, an address or a host "
                      "name); Broadcast and None no client can reach, and are refused"},
        {"ipVersion", "IP version (IPv4, IPv6, IPunspec)"},
        {"tcpPort", "WebServer port number"},
        {"logFlushTimeout", "Log flush period in seconds"},
    };
    std::vector<std::string> expected = {"Help:", "  CLI parameters:"};
    char line[512];
    for (const auto& [name, description] : parameters) {
        std::snprintf(line, sizeof line, "    -%-25s: %s", (std::string(name) + "=value").c_str(), description);
        expected.push_back(line);
    }
    for (const char* text : {"  CLI commands:", "    -help                     : Show this help",
                             "    -h                        : ", "    -version                  : Show version and exit",
                             "    -v                        : ", "  CLI post commands:",
                             "    -config                   : Show resultant config and exit"}) {
        expected.push_back(text);
    }
    auto server = start({"-h"});
    ASSERT_EQ(server->exitCode(), 0);
    const auto lines = server->lines();
    EXPECT_EQ(lines, expected) << server->text();
}

// What a command prints is all its output: `zefserver -version | parser` finds no log line after
// it, whatever the log's sinks, and the log gets no "Stopped" from a start that never began.
TEST_F(ZefServerTest, CommandsWriteTheirOutputAloneAndLogNoStop) {
    const struct {
        std::vector<std::string> arguments;
        const char* firstLine;
    } cases[] = {
        {{"-version"}, "Version: {"},
        {{"-h", "-srvLogSinks=file_screen"}, "Help:"},
        {{"-config"}, "Configuration: "},
        {{"-config", "-srvLogSinks=file_screen"}, "Configuration: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
        auto server = start(c.arguments);
        ASSERT_EQ(server->exitCode(), 0) << server->text();
        const auto lines = server->lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), c.firstLine);
        for (const auto& line : lines) {
            EXPECT_EQ(line.find("[ZefServer]"), std::string::npos) << server->text();
        }
        std::ifstream file(data / "Log" / "ZefServer.log");
        const std::string log{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        EXPECT_EQ(log.find("Stopped"), std::string::npos) << log;
    }
}

// A command prints, and leaves the disk as it was: no data folder, no log folder, no log file,
// even where the arguments name new ones. The log files are made when a server starts.
TEST_F(ZefServerTest, CommandsLeaveTheDiskAsItWas) {
    const auto fresh = dir / "NEW";
    for (const char* command : {"-config", "-h", "-version"}) {
        SCOPED_TRACE(command);
        for (const auto& arguments : std::vector<std::vector<std::string>>{
                 {"-tarvelFolder=" + fresh.string(), command},
                 {command},
                 {command, "-logFolder=" + (dir / "logs").string(), "-srvLogSinks=file_screen"},
             }) {
            auto server = start(arguments);
            ASSERT_EQ(server->exitCode(), 0) << server->text();
            EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0)
                << "made: " << fs::directory_iterator(dir.path())->path();
        }
    }
}

TEST_F(ZefServerTest, ConfigListsEveryValueWithTheDefaultPaths) {
    auto server = start({"-config"});
    ASSERT_EQ(server->exitCode(), 0) << server->text();
    const auto exec = kExecFolder.string();
    const std::vector<std::string> head = {
        "Configuration: ",
        "  -tarvelFolder          : '" + data.string() + "'",
        "  -execFolder            : '" + exec + "'",
        "  -batchFile             : ''",
        "  -configFile            : '" + exec + "/config.json'",
        "  -settingsFile          : '" + data.string() + "/settings.json'",
        "  -ddUserRepoFolder      : '" + data.string() + "/DDRepo'",
        "  -ddBaseRepoFolder      : '" + exec + "/DDRepo'",
        "  -zefAppFolder          : '" + exec + "/Html'",
        "  -logFolder             : '" + data.string() + "/Log'",
        "  -coutLogLevel          : 'info'",
    };
    const auto lines = server->lines();
    ASSERT_EQ(lines.size(), 38u) << server->text();
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 11), head);
    EXPECT_EQ(lines[36], "  -tcpPort               : '8000'");
    EXPECT_EQ(lines[37], "  -logFlushTimeout       : '7'");
}

TEST_F(ZefServerTest, ConfigurationSourcesInRisingPrecedence) {
    const auto exec = dir / "exec";
    const auto execArg = "-execFolder=" + exec.string();
    const auto batch = dir / "batch.json";
    write(exec / "config.json", R"({"tcpPort": "8001", "logFolder": "/from/config"})");
    EXPECT_EQ(configValue({execArg}, "tcpPort"), "8001");
    write(data / "settings.json", R"({"ZefServer": {"Config": {"tcpPort": "8002", "logFolder": "/from/settings"}}})");
    EXPECT_EQ(configValue({execArg}, "tcpPort"), "8002");
    EXPECT_EQ(configValue({execArg}, "logFolder"), (data / "Log").string());
    write(batch, R"({"tcpPort": "8004", "logFolder": "/from/batch"})");
    EXPECT_EQ(configValue({execArg, "-batchFile=" + batch.string()}, "tcpPort"), "8004");
    EXPECT_EQ(configValue({execArg, "-batchFile=" + batch.string()}, "logFolder"), "/from/batch");
    EXPECT_EQ(configValue({execArg, "-batchFile=" + batch.string(), "-tcpPort=8003"}, "tcpPort"), "8003");

    const auto other = dir / "other";
    EXPECT_EQ(configValue({"-tarvelFolder=" + other.string()}, "settingsFile"), (other / "settings.json").string());
    EXPECT_EQ(configValue({"-tarvelFolder=" + other.string()}, "logFolder"), (other / "Log").string());
    EXPECT_EQ(configValue({"-tarvelFolder=" + other.string()}, "ddUserRepoFolder"), (other / "DDRepo").string());
}

// A number written to the settings as the port: the command line still starts the server, and
// a log file named outside the log folder is not used.
TEST_F(ZefServerTest, ABadSettingGivesWayToTheCommandLine) {
    const auto elsewhere = (dir / "elsewhere.log").string();
    write(data / "settings.json", json{{"ZefServer", {{"Config", {{"tcpPort", 8000}, {"appLogFile", elsewhere}}}}}}.dump());
    auto alone = start({});
    EXPECT_EQ(alone->exitCode(), 1) << alone->text();  // nothing stronger gives the port
    // It says which value, where it is, and what would do.
    EXPECT_NE(alone->text().find("Wrong value of parameter: tcpPort : '8000'\n  --from the settings file '" +
                                 (data / "settings.json").string() +
                                 "': a number, where it takes text: a whole number from 0 to 65535\n"),
              std::string::npos)
        << alone->text();

    auto server = start({"-tcpPort=8001", "-config"});
    EXPECT_EQ(server->exitCode(), 0) << server->text();
    const auto text = server->text();
    EXPECT_NE(text.find("Wrong value of parameter: appLogFile : '" + elsewhere + "'\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Wrong value of parameter: tcpPort : '8000'\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  -tcpPort               : '8001'"), std::string::npos) << text;
    EXPECT_NE(text.find("  -appLogFile            : 'ZefServer.log'"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(elsewhere));
}

TEST_F(ZefServerTest, InvalidValueEndsWithExitCodeOne) {
    auto server = start({"-tcpPort=70000"});
    EXPECT_EQ(server->exitCode(), 1);
    const auto lines = server->lines();
    ASSERT_EQ(lines.size(), 5u) << server->text();
    EXPECT_EQ(lines[0], "Wrong value of parameter: tcpPort : '70000'");
    EXPECT_EQ(lines[1], "  --from the command line: it takes a whole number from 0 to 65535");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "Abnormal termination: ZefServer, Command line arguments are not valid!");
    EXPECT_NE(lines[4].find("[critical] Abnormal termination: ZefServer, Command line arguments are not valid"),
              std::string::npos);
}

// Without a data root in the environment (env -i, cron, a system service without User=), a data
// folder named on the command line is enough; without one the message says what to set. An empty
// variable counts as none.
TEST_F(ZefServerTest, WithoutADataRootInTheEnvironmentTheCommandLineNamesTheDataFolder) {
    const std::map<std::string, std::string> bare = {{"ProgramData", ""}, {"XDG_DATA_HOME", ""}, {"HOME", ""}};
    ServerProcess named(kExecutable.string(), {"-config", "-tarvelFolder=" + data.string()}, bare);
    EXPECT_EQ(named.exitCode(), 0) << named.text();
    EXPECT_NE(named.text().find("  -settingsFile          : '" + (data / "settings.json").string() + "'\n"),
              std::string::npos)
        << named.text();

    ServerProcess unnamed(kExecutable.string(), {"-config"}, bare);
    EXPECT_EQ(unnamed.exitCode(), 1) << unnamed.text();
    for (const char* named : {"ProgramData", "XDG_DATA_HOME", "HOME", "-tarvelFolder="}) {
        EXPECT_NE(unnamed.text().find(named), std::string::npos) << named << " not named in:\n" << unnamed.text();
    }
}

// Ctrl+C, a service manager's SIGTERM and a closed terminal's SIGHUP all stop the server as
// "terminate" does; the log says which signal it was, and only Ctrl+C is the user's.
TEST_F(ZefServerTest, CtrlCSigtermAndHangUpStopCleanly) {
    const struct {
        int signal;
        const char* console;
        const char* logged;
    } cases[] = {
        {SIGINT, "\nZefServer has been terminated by the user!\n", "] Has been terminated by the user\n"},
        {SIGTERM, "\nZefServer has been stopped by signal SIGTERM!\n", "] Has been stopped by signal SIGTERM\n"},
        {SIGHUP, "\nZefServer has been stopped by signal SIGHUP!\n", "] Has been stopped by signal SIGHUP\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        fs::remove_all(programData);
        auto server = start({"-srvLogSinks=file_screen", "-tcpPort=0"});
        ASSERT_TRUE(server->waitForOutput(kServing)) << server->text();
        EXPECT_NE(server->text().find("Started, version: 1.0.2-201."), std::string::npos);
        const auto sent = ServerProcess::Clock::now();
        server->signal(c.signal);
        const auto status = server->waitForExit();
        const auto took = ServerProcess::Clock::now() - sent;
        ASSERT_TRUE(status && WIFEXITED(*status)) << server->text();
        EXPECT_EQ(WEXITSTATUS(*status), 0);
        // Generous: a busy machine may be slow, a hang is not.
        EXPECT_LT(took, std::chrono::seconds(10));
        const auto text = server->text();
        for (const char* expected : {"\nZefServer is about to stop...\n", c.console, c.logged, "] Stopped\n"}) {
            EXPECT_NE(text.find(expected), std::string::npos) << expected << " missing in:\n" << text;
        }
        // The log file has the same lines.
        std::ifstream file(data / "Log" / "ZefServer.log");
        const std::string logged((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_NE(logged.find("Started, version: 1.0.2-201."), std::string::npos) << logged;
        EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
        EXPECT_NE(logged.find("] Stopped"), std::string::npos) << logged;
    }
}

// A service manager's stop that comes just after a reload was asked for (while it is pending,
// between the passes, or as the next one starts) stops the server: it is never lost, and the
// manager need not kill the server after its time-out.
TEST_F(ZefServerTest, ASigtermRightAfterAReloadStops) {
#ifdef __SANITIZE_THREAD__
    // ThreadSanitizer hands a signal on only when the thread the system gave it to next calls
    // into the sanitizer's library, and a reload ends the pass's threads: there about one stop in
    // five after a reload was never handled (none in the other builds; 0 of 200 in a release
    // build).
    GTEST_SKIP() << "ThreadSanitizer may hold back for good a signal that a thread about to end took";
#endif
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        auto server = start({"-tcpPort=0", "-srvLogSinks=file_screen"});
        const int port = server->runningPort();
        ASSERT_GT(port, 0) << server->text();
        const auto reply = tarvel::test::postRpc(port, R"({"jsonrpc":"2.0","method":"reload","id":1})");
        ASSERT_EQ(reply.kind, tarvel::test::RpcOutcome::ANSWERED) << server->text();
        server->signal(signal);
        const auto status = server->waitForExit();
        ASSERT_TRUE(status) << "still running:\n" << server->text();
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << ":\n" << server->text();
        EXPECT_EQ(WEXITSTATUS(*status), 0);
        const auto text = server->text();
        const std::string name = signal == SIGTERM ? "SIGTERM" : "SIGHUP";
        EXPECT_NE(text.find("\nZefServer has been stopped by signal " + name + "!\n"), std::string::npos) << text;
        EXPECT_NE(text.find("] Has been stopped by signal " + name + "\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("terminated by the user"), std::string::npos) << text;
        EXPECT_NE(text.find("] Stopped\n"), std::string::npos) << text;
    }
}

// What a newcomer trips on is said where it is seen, on the console, once (though the server's
// log goes to the screen too), and kept in the log: a mistyped parameter, a configuration file
// that is not JSON, and the address to open.
TEST_F(ZefServerTest, AMistypedNameAndABrokenConfigurationFileAreToldOnTheConsoleAndInTheLog) {
    const auto exec = dir / "exec";
    write(exec / "config.json", "{\n  \"tcpPort\": \"8001\",\n}\n");
    auto server = start({"-execFolder=" + exec.string(), "-tcpport=29096", "-tcpPort=0", "-srvLogSinks=file_screen"});
    const int port = server->runningPort();
    ASSERT_GT(port, 0) << server->text();
    ASSERT_TRUE(server->waitForOutput("in the browser\n")) << server->text();
    server->signal(SIGINT);
    EXPECT_EQ(server->exitCode(), 0) << server->text();
    const auto text = server->text();
    const std::string unknown =
        "Unknown parameter or command ignored: '-tcpport=29096'; did you mean -tcpPort=29096?";
    const std::string where = "  --Json processing error: parse error at line 3, column 1: syntax error while parsing "
                              "object key - unexpected '}'; expected string literal";
    for (const auto& told : {unknown, where}) {
        EXPECT_EQ(text.find(told), text.rfind(told)) << "told twice:\n" << text;
        EXPECT_NE(text.find(told), std::string::npos) << text;
    }
    EXPECT_NE(text.find("Open http://127.0.0.1:" + std::to_string(port) + "/ in the browser\n"), std::string::npos)
        << text;
    std::ifstream file(data / "Log" / "ZefServer.log");
    const std::string logged((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("] [ZefServer] " + unknown + "\n"), std::string::npos) << logged;
    EXPECT_NE(logged.find("] [ZefServer] Reading file: '" + (exec / "config.json").string() + "', section: ''\n" +
                          where + "\n"),
              std::string::npos)
        << logged;
}

// Both interrupts reach the server before it has handled either: the first is taken, the
// second finds default handling and ends the process at once.
TEST_F(ZefServerTest, SecondInterruptDuringTheStopEndsTheProcess) {
#ifdef ZEF_THREAD_SANITIZER
    // ThreadSanitizer holds an arriving signal back and looks its handler up only when it passes
    // it on; by then the first has set default handling, which it takes as "drop the signal".
    GTEST_SKIP() << "ThreadSanitizer drops a signal whose handler became the default while it held it";
#endif
    auto server = start({"-tcpPort=0"});
    ASSERT_TRUE(server->waitForOutput(kServing)) << server->text();
    ASSERT_TRUE(server->pause());
    server->signal(SIGINT);
    server->signal(SIGTERM);
    server->signal(SIGCONT);
    const auto status = server->waitForExit();
    ASSERT_TRUE(status) << server->text();
    ASSERT_TRUE(WIFSIGNALED(*status)) << "exit code " << WEXITSTATUS(*status) << "\n" << server->text();
    EXPECT_TRUE(WTERMSIG(*status) == SIGINT || WTERMSIG(*status) == SIGTERM) << WTERMSIG(*status);
    EXPECT_EQ(server->text().find("Stopped"), std::string::npos);
}

}  // namespace
