#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/Loggers.h"
#include "base/ZefServerError.h"
#include "config/ConfigParameters.h"
#include "helpers/Files.h"
#include "server/CliParser.h"
#include "server/ConfigLoader.h"
#include "support/Environment.h"
#include "support/ExpectError.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvel::zef_server;
using namespace tarvel::zef_server::startup;
using namespace tarvel::zef_server::startup::config;
using tarvel::test::LogCapture;
using nlohmann::json;

const std::error_code kInvalidArguments = ZefServerError::INVALID_ARGUMENTS;

// The first line of each message: "Wrong value of parameter: <name> : '<value>'" without the
// line that tells where the value came from (see WrongValuesNameTheirSourceAndWhatIsTaken).
std::vector<std::string> firstLines(std::vector<std::string> lines) {
    for (auto& line : lines) line = line.substr(0, line.find('\n'));
    return lines;
}

// Assembly with the data root in a fresh folder; files are written where a test puts them.
class ConfigLoaderTest : public testing::Test {
protected:
    void SetUp() override { tarvel::test::setEnvironment("ProgramData", programData); }

    std::shared_ptr<GetterBase> load(std::vector<std::string> arguments,
                                     std::shared_ptr<StartupNotes> notes = nullptr) {
        arguments.insert(arguments.begin(), "zefserver");
        std::vector<const char*> argv;
        for (const auto& a : arguments) argv.push_back(a.c_str());
        return loadConfig(
            {std::make_shared<CliParser>(static_cast<int>(argv.size()), argv.data()), "ZefServer/Config", notes});
    }
    std::string loaded(std::vector<std::string> arguments, const char* name) { return load(std::move(arguments))->getValue(name); }

    static void write(const fs::path& file, const std::string& text) {
        tarvel::helpers::createDirectories(file.parent_path());
        tarvel::helpers::writeTextFile(file, text);
    }
    // The same parameter in the configuration file, the settings section and a batch file.
    void writeAll(const char* name, const char* config, const char* settings, const char* batch) {
        write(exec / "config.json", json{{name, config}}.dump());
        write(settingsFile, json{{"ZefServer", {{"Config", {{name, settings}}}}}}.dump());
        write(batchFile, json{{name, batch}}.dump());
    }

    // Only the files given (nullptr: none), in place of those from before.
    void writeOnly(const char* config, const char* settings, const char* batch) const {
        for (const auto& [file, text] : {std::pair{configFile, config}, std::pair{settingsFile, settings},
                                         std::pair{batchFile, batch}}) {
            fs::remove(file);
            if (text != nullptr) write(file, text);
        }
    }
    // `text` with "{config}", "{settings}" and "{batch}" standing for those files' paths.
    std::string withPaths(std::string text) const {
        for (const auto& [key, path] : {std::pair{"{config}", configFile}, std::pair{"{settings}", settingsFile},
                                        std::pair{"{batch}", batchFile}}) {
            if (const auto at = text.find(key); at != std::string::npos) text.replace(at, std::string(key).size(), path.string());
        }
        return text;
    }

    tarvel::test::TempDir dir;
    const std::string programData = (dir / "pd").string();
    const fs::path data = dir / "pd" / "TarvelConfiguration";
    const fs::path settingsFile = data / "settings.json";
    const fs::path exec = dir / "exec";
    const fs::path configFile = exec / "config.json";
    const fs::path batchFile = dir / "batch.json";
    const std::string execArg = "-execFolder=" + exec.string();
    const std::string batchArg = "-batchFile=" + batchFile.string();
};

TEST_F(ConfigLoaderTest, WithoutFilesComputedPathsAndDefaults) {
    LogCapture log({loggers::zefServer(), loggers::cout()}, "%n %l %v");
    const auto config = load({});
    const auto execFolder = tarvel::helpers::executableFolder();
    const std::map<std::string, std::string> expected = {
        {"tarvelFolder", data.string()},
        {"execFolder", execFolder.string()},
        {"batchFile", ""},
        {"configFile", (execFolder / "config.json").string()},
        {"settingsFile", settingsFile.string()},
        {"ddUserRepoFolder", (data / "DDRepo").string()},
        {"ddBaseRepoFolder", (execFolder / "DDRepo").string()},
        {"zefAppFolder", (execFolder / "Html").string()},
        {"logFolder", (data / "Log").string()},
        {"coutLogLevel", "info"},      {"srvLogLevel", "info"},       {"webLogLevel", "info"},
        {"cmdLogLevel", "info"},       {"setLogLevel", "info"},       {"ddLogLevel", "info"},
        {"commLogLevel", "info"},      {"hartLogLevel", "info"},      {"helpLogLevel", "info"},
        {"srvLogSinks", "file"},       {"webLogSinks", "file"},       {"cmdLogSinks", "file"},
        {"setLogSinks", "file"},       {"ddLogSinks", "file"},        {"commLogSinks", "file"},
        {"hartLogSinks", "file"},      {"helpLogSinks", "file"},
        {"appLogFile", "ZefServer.log"}, {"appLogFileSize", "10485760"}, {"appLogFileCount", "1"},
        {"hartLogFile", "HartDriver.log"}, {"hartLogFileSize", "20971520"}, {"hartLogFileCount", "2"},
        {"hartPingTimeout", "10000"},  {"ipAddress", "Loopback"},     {"ipVersion", "IPv4"},
        {"tcpPort", "8000"},           {"logFlushTimeout", "7"},
    };
    ASSERT_EQ(expected.size(), kParameterCount);
    for (const auto& [name, value] : expected) EXPECT_EQ(config->get(name), value) << name;
    EXPECT_EQ(config->get("foo"), std::nullopt);
    // No file, no message; those of the store's start and stop are at trace on its own logger.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ConfigLoaderTest, SourcesInRisingPrecedence) {
    EXPECT_EQ(loaded({execArg}, "tcpPort"), "8000");
    write(exec / "config.json", R"({"tcpPort": "8001"})");
    EXPECT_EQ(loaded({execArg}, "tcpPort"), "8001");
    write(settingsFile, R"({"ZefServer": {"Config": {"tcpPort": "8002"}}})");
    EXPECT_EQ(loaded({execArg}, "tcpPort"), "8002");
    write(batchFile, R"({"tcpPort": "8004"})");
    EXPECT_EQ(loaded({execArg, batchArg}, "tcpPort"), "8004");
    EXPECT_EQ(loaded({execArg, batchArg, "--tcpPort=8003"}, "tcpPort"), "8003");
    EXPECT_EQ(loaded({execArg, "--tcpPort=8003"}, "tcpPort"), "8003");
    // Strongest source per parameter: the others keep their own.
    write(batchFile, R"({"srvLogLevel": "debug"})");
    const auto mixed = load({execArg, batchArg});
    EXPECT_EQ(mixed->getValue("tcpPort"), "8002");
    EXPECT_EQ(mixed->getValue("srvLogLevel"), "debug");
}

TEST_F(ConfigLoaderTest, PathsOnlyFromBatchFileAndCommandLine) {
    const auto other = (dir / "elsewhere").string();
    writeAll("logFolder", "/from/config", "/from/settings", "/from/batch");
    EXPECT_EQ(loaded({execArg}, "logFolder"), (data / "Log").string());
    EXPECT_EQ(loaded({execArg, batchArg}, "logFolder"), "/from/batch");
    EXPECT_EQ(loaded({execArg, batchArg, "-logFolder=" + other}, "logFolder"), other);

    // A batch file named anywhere but on the command line is not read.
    writeAll("batchFile", batchFile.string().c_str(), batchFile.string().c_str(), "");
    write(batchFile, R"({"tcpPort": "8004"})");
    EXPECT_EQ(loaded({execArg}, "tcpPort"), "8000");
    EXPECT_EQ(loaded({execArg}, "batchFile"), "");
}

TEST_F(ConfigLoaderTest, DataAndExecutableRootsMoveEveryPath) {
    const fs::path root = dir / "D";
    for (const auto& arguments : {std::vector<std::string>{"-tarvelFolder=" + root.string()},
                                  std::vector<std::string>{batchArg}}) {
        write(batchFile, json{{"tarvelFolder", root.string()}}.dump());
        const auto config = load(arguments);
        EXPECT_EQ(config->getValue("tarvelFolder"), root.string());  // nothing appended
        EXPECT_EQ(config->getValue("settingsFile"), (root / "settings.json").string());
        EXPECT_EQ(config->getValue("ddUserRepoFolder"), (root / "DDRepo").string());
        EXPECT_EQ(config->getValue("logFolder"), (root / "Log").string());
    }
    const auto config = load({execArg});
    EXPECT_EQ(config->getValue("configFile"), (exec / "config.json").string());
    EXPECT_EQ(config->getValue("zefAppFolder"), (exec / "Html").string());
    EXPECT_EQ(config->getValue("ddBaseRepoFolder"), (exec / "DDRepo").string());
    EXPECT_EQ(config->getValue("settingsFile"), settingsFile.string());

    // The moved settings file is the one read.
    write(root / "settings.json", R"({"ZefServer": {"Config": {"tcpPort": "8002"}}})");
    EXPECT_EQ(loaded({"-tarvelFolder=" + root.string()}, "tcpPort"), "8002");
}

TEST_F(ConfigLoaderTest, EveryParameterIsValidatedThenOneError) {
    write(settingsFile, R"({"ZefServer": {"Config": {"tcpPort": "abc", "srvLogLevel": "loud"}}})");
    LogCapture out(loggers::cout());
    tarvel::test::expectSystemError([&] { load({"-ipVersion=IPv5"}); }, kInvalidArguments);
    EXPECT_EQ(firstLines(out.lines()), (std::vector<std::string>{
                               "error Wrong value of parameter: srvLogLevel : 'loud'",
                               "error Wrong value of parameter: ipVersion : 'IPv5'",
                               "error Wrong value of parameter: tcpPort : 'abc'",
                           }));
}

// A bare -name is an empty value, whatever follows it: "-tcpPort 8080" is no port. Where that
// empty value fails, the message says how a value is given.
TEST_F(ConfigLoaderTest, BareParameterOnTheCommandLineIsAnEmptyValueAndTheFormIsShown) {
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> messages;  // empty: the configuration is valid
    } cases[] = {
        {{"-tcpPort", "8080"},
         {"error Wrong value of parameter: tcpPort : ''",
          "error   A value is given as -tcpPort=value (with '=', no blank)"}},
        {{"--logFolder", "/var/log/zef", "-srvLogLevel=loud"},
         {"error Wrong value of parameter: logFolder : ''",
          "error   A value is given as -logFolder=value (with '=', no blank)",
          "error Wrong value of parameter: srvLogLevel : 'loud'"}},
        {{"-tcpPort=", "-tcpPort"},
         {"error Wrong value of parameter: tcpPort : ''",
          "error   A value is given as -tcpPort=value (with '=', no blank)"}},
        {{"-tcpPort=abc"}, {"error Wrong value of parameter: tcpPort : 'abc'"}},
        {{"-tcpPort="}, {}},  // no value at all: the default
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        LogCapture out(loggers::cout());
        if (c.messages.empty()) {
            EXPECT_NO_THROW(load(c.arguments));
        } else {
            tarvel::test::expectSystemError([&] { load(c.arguments); }, kInvalidArguments);
        }
        EXPECT_EQ(firstLines(out.lines()), c.messages);
    }
}

// A service without a home (cron, a system unit without User=) has no data root in its
// environment: a data folder named on the command line or in the batch file is enough, and
// without one the error says what is missing and how to give it.
TEST_F(ConfigLoaderTest, WithoutADataRootInTheEnvironmentTheDataFolderMustBeNamed) {
    tarvel::test::SavedEnvironment savedProgramData("ProgramData");
    tarvel::test::SavedEnvironment savedXdg("XDG_DATA_HOME");
    tarvel::test::SavedEnvironment savedHome("HOME");
    for (const char* name : {"ProgramData", "XDG_DATA_HOME", "HOME"}) tarvel::test::clearEnvironment(name);

    const fs::path root = dir / "D";
    write(batchFile, json{{"tarvelFolder", root.string()}}.dump());
    for (const auto& arguments : {std::vector<std::string>{"-tarvelFolder=" + root.string()},
                                  std::vector<std::string>{batchArg}}) {
        SCOPED_TRACE(arguments.front());
        EXPECT_EQ(loaded(arguments, "settingsFile"), (root / "settings.json").string());
    }

    try {
        load({});
        FAIL() << "no error";
    } catch (const std::exception& e) {
        const std::string what = e.what();
#ifdef _WIN32
        const char* const named[] = {"ProgramData", "-tarvelFolder="};
#else
        const char* const named[] = {"ProgramData", "XDG_DATA_HOME", "HOME", "-tarvelFolder="};
#endif
        for (const char* name : named) EXPECT_NE(what.find(name), std::string::npos) << name << " not in: " << what;
    }
}

// A wrong value names its parameter, where it came from (the file), and what the parameter
// takes; a value that is not text is one, with its type, and ends start-up like any other.
TEST_F(ConfigLoaderTest, WrongValuesNameTheirSourceAndWhatIsTaken) {
    const struct {
        const char* name;
        const char* config;  // the configuration file; nullptr: none
        const char* settings;  // the section "ZefServer/Config"; nullptr: no settings file
        std::vector<std::string> arguments;
        std::string logged;  // "{config}", "{settings}" stand for the files
    } cases[] = {
        {"a number in the configuration file", R"({"tcpPort": 18418})", nullptr, {},
         "error Wrong value of parameter: tcpPort : '18418'\n  --from the configuration file '{config}': a number, "
         "where it takes text: a whole number from 0 to 65535"},
        {"null in the settings", nullptr, R"({"ipVersion": null})", {},
         "error Wrong value of parameter: ipVersion : 'null'\n  --from the settings file '{settings}': null, where "
         "it takes text: one of IPv4, IPv6, IPunspec"},
        {"wrong text in the settings", nullptr, R"({"srvLogLevel": "loud"})", {},
         "error Wrong value of parameter: srvLogLevel : 'loud'\n  --from the settings file '{settings}': it takes "
         "one of trace, debug, info, warn, error, critical, none"},
        {"wrong text in the configuration file", R"({"appLogFileCount": "-1"})", nullptr, {},
         "error Wrong value of parameter: appLogFileCount : '-1'\n  --from the configuration file '{config}': it "
         "takes a whole number from 0 to 200000"},
        {"wrong text on the command line", nullptr, nullptr, {"-tcpPort=70000"},
         "error Wrong value of parameter: tcpPort : '70000'\n  --from the command line: it takes a whole number "
         "from 0 to 65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(configFile);
        fs::remove(settingsFile);
        if (c.config != nullptr) write(configFile, c.config);
        if (c.settings != nullptr) write(settingsFile, std::string(R"({"ZefServer": {"Config": )") + c.settings + "}}");
        auto arguments = c.arguments;
        arguments.push_back(execArg);
        LogCapture out(loggers::cout());
        tarvel::test::expectSystemError([&] { load(arguments); }, kInvalidArguments);
        EXPECT_EQ(out.lines(), std::vector<std::string>{withPaths(c.logged)});
    }
    // Members that name no parameter may hold anything.
    write(configFile, R"({"comment": 8000, "tcpPort": "8001"})");
    EXPECT_EQ(loaded({execArg}, "tcpPort"), "8001");
}

// One value that is not text, written where a caller can write (the settings section), must not
// stop every later start: a stronger source that gives the parameter wins, and the value is
// logged as wrong and passed over.
TEST_F(ConfigLoaderTest, NonTextValueGivesWayToAStrongerSource) {
    const struct {
        const char* name;
        const char* config;  // the JSON of the tcpPort member in each file; nullptr: no file
        const char* settings;
        const char* batch;
        std::vector<std::string> arguments;
        const char* tcpPort;
        std::vector<std::string> logged;
    } cases[] = {
        {"settings below the command line", nullptr, "8000", nullptr, {"-tcpPort=8001"}, "8001",
         {"error Wrong value of parameter: tcpPort : '8000'"}},
        {"configuration file below the settings", "true", R"("8002")", nullptr, {}, "8002",
         {"error Wrong value of parameter: tcpPort : 'true'"}},
        {"batch file below the command line", nullptr, nullptr, "[8004]", {"-tcpPort=8001"}, "8001",
         {"error Wrong value of parameter: tcpPort : '[8004]'"}},
        {"two below the batch file", "null", R"({"a":1})", R"("8004")", {}, "8004",
         {R"(error Wrong value of parameter: tcpPort : '{"a":1}')", "error Wrong value of parameter: tcpPort : 'null'"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& file : {exec / "config.json", settingsFile, batchFile}) fs::remove(file);
        const auto member = [](const char* value) { return std::string(R"({"tcpPort": )") + value + "}"; };
        if (c.config != nullptr) write(exec / "config.json", member(c.config));
        if (c.settings != nullptr) write(settingsFile, R"({"ZefServer": {"Config": )" + member(c.settings) + "}}");
        if (c.batch != nullptr) write(batchFile, member(c.batch));
        auto arguments = c.arguments;
        arguments.push_back(execArg);
        if (c.batch != nullptr) arguments.push_back(batchArg);  // a named one that is missing is told
        LogCapture out(loggers::cout());
        EXPECT_EQ(loaded(arguments, "tcpPort"), c.tcpPort);
        EXPECT_EQ(firstLines(out.lines()), c.logged);
    }

    // The paths always come from a stronger source than the settings.
    for (const auto& file : {exec / "config.json", batchFile}) fs::remove(file);
    write(settingsFile, R"({"ZefServer": {"Config": {"logFolder": 5}}})");
    EXPECT_EQ(loaded({execArg}, "logFolder"), (data / "Log").string());
    // Where nothing stronger gives the parameter, the value still ends start-up, as a wrong one.
    write(settingsFile, R"({"ZefServer": {"Config": {"tcpPort": 8000}}})");
    tarvel::test::expectSystemError([&] { load({execArg}); }, kInvalidArguments);
}

// The configuration file and the settings section, which callers can write, name log files in
// the log folder only; the batch file and the command line, given by whoever starts the server,
// may put them anywhere.
TEST_F(ConfigLoaderTest, LogFilesFromTheWritableFilesAreFileNamesOnly) {
    const auto elsewhere = (dir / "elsewhere.log").string();
    const struct {
        std::string value;
        bool taken;
    } values[] = {{"mine.log", true},
                  {elsewhere, false},
                  {"../up.log", false},
                  {"Log/sub.log", false},
                  {"..", false},
                  {".", false},
                  // Names Windows takes for its devices and streams, whatever the case and extension.
                  {"con", false},
                  {"NUL.log", false},
                  {"aux.txt.log", false},
                  {"Prn", false},
                  {"com1.log", false},
                  {"LPT9", false},
                  {"nul .log", false},
                  {"app.log:stream", false},
                  {"a:b", false},
                  {"console.log", true},
                  {"com10.log", true},
                  {"lpt0.log", true},
                  {"auxiliary.log", true},
                  // Control characters, and lengths past what file systems take.
                  {std::string("a\x01.log"), false},
                  {std::string("tab\tname.log"), false},
                  {std::string("del\x7f.log"), false},
                  {std::string(252, 'x') + ".log", false},
                  // Its rotated files' names too: "<name>.2.log" with the HART log's count of 2.
                  {std::string(251, 'x') + ".log", false},
                  {std::string(249, 'x') + ".log", true}};
    for (const auto& v : values) {
        for (const bool inSettings : {false, true}) {
            SCOPED_TRACE(v.value + (inSettings ? " in the settings" : " in the configuration file"));
            fs::remove(exec / "config.json");
            fs::remove(settingsFile);
            const json files = {{"appLogFile", v.value}, {"hartLogFile", v.value}};
            if (inSettings) {
                write(settingsFile, json{{"ZefServer", {{"Config", files}}}}.dump());
            } else {
                write(exec / "config.json", files.dump());
            }
            LogCapture out(loggers::cout());
            const auto config = load({execArg});
            EXPECT_EQ(config->getValue("appLogFile"), v.taken ? v.value : "ZefServer.log");
            EXPECT_EQ(config->getValue("hartLogFile"), v.taken ? v.value : "HartDriver.log");
            std::vector<std::string> logged;
            if (!v.taken) {
                logged = {"error Wrong value of parameter: appLogFile : '" + v.value + "'",
                          "error Wrong value of parameter: hartLogFile : '" + v.value + "'"};
            }
            EXPECT_EQ(firstLines(out.lines()), logged);
        }
    }
    write(batchFile, json{{"appLogFile", elsewhere}}.dump());
    EXPECT_EQ(loaded({execArg, batchArg}, "appLogFile"), elsewhere);
    EXPECT_EQ(loaded({execArg, "-hartLogFile=" + elsewhere}, "hartLogFile"), elsewhere);
}

// A log file is never a file the server keeps: appended to, the settings file would be
// unreadable from then on, and a log rotated onto the other log's file loses that log. From the
// files callers write, such a name gives way to the next weaker source's; from the command line
// it is a wrong value.
TEST_F(ConfigLoaderTest, LogFilesNeverNameAFileTheServerKeeps) {
    const auto logFolder = "-logFolder=" + data.string();
    const auto configFolder = "-logFolder=" + exec.string();
    const struct {
        const char* name;
        json settings;  // the section "ZefServer/Config"
        json config;    // the configuration file
        std::vector<std::string> arguments;
        const char* appLogFile;  // nullptr: start-up ends
        const char* hartLogFile;
        std::vector<std::string> logged;
    } cases[] = {
        {"the settings file", {{"appLogFile", "settings.json"}}, json::object(), {logFolder}, "ZefServer.log",
         "HartDriver.log", {"appLogFile : 'settings.json'\n  --from the settings file '{settings}': it is the settings file"}},
        {"the configuration file", json::object(), {{"hartLogFile", "config.json"}}, {configFolder}, "ZefServer.log",
         "HartDriver.log", {"hartLogFile : 'config.json'\n  --from the configuration file '{config}': it is the configuration file"}},
        {"a rotated file of the other log", {{"appLogFile", "HartDriver.1.log"}}, json::object(), {}, "ZefServer.log",
         "HartDriver.log", {"appLogFile : 'HartDriver.1.log'\n  --from the settings file '{settings}': hartLogFile rotates onto it"}},
        {"the last rotated file of the other log", {{"appLogFile", "HartDriver.2.log"}}, json::object(), {},
         "ZefServer.log", "HartDriver.log",
         {"appLogFile : 'HartDriver.2.log'\n  --from the settings file '{settings}': hartLogFile rotates onto it"}},
        {"a file the other log rotates into", {{"hartLogFile", "ZefServer.1.log"}}, json::object(), {}, "ZefServer.log",
         "HartDriver.log", {"hartLogFile : 'ZefServer.1.log'\n  --from the settings file '{settings}': appLogFile rotates onto it"}},
        {"one rotating onto the other", {{"appLogFile", "x.log"}, {"hartLogFile", "x.1.log"}}, json::object(), {},
         "x.log", "HartDriver.log", {"hartLogFile : 'x.1.log'\n  --from the settings file '{settings}': appLogFile rotates onto it"}},
        {"beyond the rotated files", {{"appLogFile", "HartDriver.3.log"}}, json::object(), {}, "HartDriver.3.log",
         "HartDriver.log", {}},
        {"one log for both", {{"appLogFile", "HartDriver.log"}}, json::object(), {}, "HartDriver.log", "HartDriver.log", {}},
        {"the settings file's name in the log folder of its own", {{"appLogFile", "settings.json"}}, json::object(), {},
         "ZefServer.log", "HartDriver.log",
         {"appLogFile : 'settings.json'\n  --from the settings file '{settings}': a log file's name ends in .log"}},
        {"the configuration file's name, from the settings, over the configuration file's",
         {{"appLogFile", "config.json"}}, {{"appLogFile", "mine.log"}}, {configFolder}, "mine.log", "HartDriver.log",
         {"appLogFile : 'config.json'\n  --from the settings file '{settings}': it is the configuration file"}},
        {"the settings file from the command line", json::object(), json::object(), {logFolder, "-appLogFile=settings.json"},
         nullptr, nullptr,
         {"appLogFile : 'settings.json'\n  --from the command line: it is the settings file"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(settingsFile, json{{"ZefServer", {{"Config", c.settings}}}}.dump());
        write(configFile, c.config.dump());
        auto arguments = c.arguments;
        arguments.push_back(execArg);
        LogCapture out(loggers::cout());
        if (c.appLogFile == nullptr) {
            tarvel::test::expectSystemError([&] { load(arguments); }, kInvalidArguments);
        } else {
            const auto config = load(arguments);
            EXPECT_EQ(config->getValue("appLogFile"), c.appLogFile);
            EXPECT_EQ(config->getValue("hartLogFile"), c.hartLogFile);
        }
        std::vector<std::string> logged;
        for (const auto& line : c.logged) logged.push_back("error Wrong value of parameter: " + withPaths(line));
        EXPECT_EQ(out.lines(), logged);
    }
}

// A file that cannot be read or is not JSON gives nothing, and the start goes on; the message
// says where the JSON fails. A whole file of parameters that gives none (empty, or no object)
// is told too.
TEST_F(ConfigLoaderTest, UnreadableFilesAreToldAndSupplyNothing) {
    struct Case {
        const char* name;
        const char* config;    // nullptr: no file
        const char* settings;  // likewise
        const char* batch;     // likewise; named on the command line when there is one
        std::vector<std::string> messages;  // "{config}", "{settings}", "{batch}" stand for the paths
    };
    const std::string reading = "Reading file: '{config}', section: ''\n  --";
    const std::string readingSettings = "Reading file: '{settings}', section: 'ZefServer/Config'\n  --";
    const std::string readingBatch = "Reading file: '{batch}', section: ''\n  --";
    const std::string jsonError = "Json processing error: parse error at ";
    const Case cases[] = {
        {"not JSON", "{ nope", nullptr, nullptr,
         {"error " + reading + jsonError +
          "line 1, column 4: syntax error while parsing object key - invalid literal; last read: '{ no'; "
          "expected string literal"}},
        {"cut short", R"({"tcpPort":"8001",)", nullptr, nullptr,
         {"error " + reading + jsonError +
          "line 1, column 19: syntax error while parsing object key - unexpected end of input; expected "
          "string literal"}},
        {"a comma too many, three lines down", "{\n  \"tcpPort\": \"8001\",\n}", nullptr, nullptr,
         {"error " + reading + jsonError +
          "line 3, column 1: syntax error while parsing object key - unexpected '}'; expected string literal"}},
        {"blanks only", "  \n", nullptr, nullptr,
         {"error " + reading + jsonError +
          "line 2, column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or "
          "a literal"}},
        {"settings not JSON", nullptr, R"({"ZefServer": {"Config": {"tcpPort": "9"}})", nullptr,
         {"error " + readingSettings + jsonError +
          "line 1, column 43: syntax error while parsing object - unexpected end of input; expected '}'"}},
        {"batch not JSON", nullptr, nullptr, "{]",
         {"error " + readingBatch + jsonError +
          "line 1, column 2: syntax error while parsing object key - unexpected ']'; expected string literal"}},
        {"empty file", "", "", nullptr, {"warning " + reading + "the file is empty: it gives no parameter"}},
        {"empty batch file", nullptr, nullptr, "", {"warning " + readingBatch + "the file is empty: it gives no parameter"}},
        {"empty object", "{}", "{}", "{}", {}},
        {"array", "[1, 2]", nullptr, nullptr,
         {"warning " + reading + "the document is an array, where an object of parameters is expected: it gives none"}},
        {"text", R"("tcpPort")", nullptr, nullptr,
         {"warning " + reading + "the document is a string, where an object of parameters is expected: it gives none"}},
        {"null", "null", nullptr, nullptr,
         {"warning " + reading + "the document is null, where an object of parameters is expected: it gives none"}},
        {"section not an object", nullptr, R"({"ZefServer": {"Config": "tcpPort"}})", nullptr, {}},
        {"section absent", nullptr, R"({"ZefServer": {"Other": {"tcpPort": "9"}}})", nullptr, {}},
        {"section below an array", nullptr, R"({"ZefServer": [{"tcpPort": "9"}]})", nullptr,
         {"error " + readingSettings + "Json processing error"}},  // JSON all right: no place to name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeOnly(c.config, c.settings, c.batch);
        LogCapture out(loggers::cout());
        EXPECT_EQ(loaded(c.batch != nullptr ? std::vector<std::string>{execArg, batchArg} : std::vector<std::string>{execArg},
                         "tcpPort"),
                  "8000");
        std::vector<std::string> expected;
        for (const auto& message : c.messages) expected.push_back(withPaths(message));
        EXPECT_EQ(out.lines(), expected);
    }
}

// A file the user named and that is not there is surely a slip (a wrong folder, a typo): told by
// name, on the console and, once it is set up, in the log (StartupNotes). The default
// configuration file missing is normal, wherever the executable folder puts it.
TEST_F(ConfigLoaderTest, MissingFilesAreToldWhenTheUserNamedThem) {
    const auto missing = dir / "nowhere" / "named.json";
    const auto missingConfig = "Reading file: '" + missing.string() +
                               "', section: ''\n  --there is no such file: it gives no parameter";
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        const char* batch;  // written to the batch file first; nullptr: none
        std::vector<std::string> messages;
    } cases[] = {
        {"the default configuration file", {execArg}, nullptr, {}},
        {"a batch file", {execArg, "-batchFile=" + missing.string()}, nullptr, {"warning " + missingConfig}},
        {"a configuration file", {execArg, "-configFile=" + missing.string()}, nullptr, {"warning " + missingConfig}},
        {"a configuration file the batch file names", {execArg, batchArg}, "", {"warning " + missingConfig}},
        {"a batch file without a configuration file", {execArg, batchArg}, "{}", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(batchFile);
        if (c.batch != nullptr) {
            write(batchFile, *c.batch == '\0' ? json{{"configFile", missing.string()}}.dump() : c.batch);
        }
        const auto notes = std::make_shared<StartupNotes>();
        LogCapture out(loggers::cout());
        EXPECT_EQ(load(c.arguments, notes)->getValue("tcpPort"), "8000");
        EXPECT_EQ(out.lines(), c.messages);
        // The same for the log.
        LogCapture log(loggers::zefServer());
        notes->writeToLog();
        EXPECT_EQ(log.lines(), c.messages);
    }
}

// A member that names no parameter is ignored, and told as the same word on the command line
// is: with the nearest name. So is a path in the configuration file, which takes none. The
// settings section is left alone: its writer may keep more there.
TEST_F(ConfigLoaderTest, MembersThatNameNoParameterAreToldAndIgnored) {
    const struct {
        const char* name;
        const char* config;    // nullptr: no file
        const char* settings;  // the section "ZefServer/Config"; likewise
        const char* batch;     // likewise
        std::vector<std::string> warnings;  // "{config}" and "{batch}" stand for the paths
    } cases[] = {
        {"mistyped in config.json", R"({"tcpport": "8001"})", nullptr, nullptr,
         {"Unknown parameter ignored: 'tcpport' in the configuration file '{config}'; did you mean 'tcpPort'?"}},
        {"mistyped in the batch file", nullptr, nullptr, R"({"tcpport": "8001", "srvLogSink": "screen"})",
         // In the order of the names, as the document keeps its members.
         {"Unknown parameter ignored: 'srvLogSink' in the batch file '{batch}'; did you mean 'srvLogSinks'?",
          "Unknown parameter ignored: 'tcpport' in the batch file '{batch}'; did you mean 'tcpPort'?"}},
        {"nothing near", R"({"colour": "blue"})", nullptr, nullptr,
         {"Unknown parameter ignored: 'colour' in the configuration file '{config}' (-h lists them)"}},
        {"a command is no member", nullptr, nullptr, R"({"help": "1"})",
         {"Unknown parameter ignored: 'help' in the batch file '{batch}' (-h lists them)"}},
        {"a path in config.json", R"({"logFolder": "/from/config", "tcpPort": "8000"})", nullptr, nullptr,
         {"Parameter ignored: 'logFolder' in the configuration file '{config}': a path comes from the command line "
          "or a batch file only"}},
        {"a path in the batch file", nullptr, nullptr, R"({"logFolder": "/from/batch"})", {}},
        {"the settings' own members", nullptr, R"({"ZefServer": {"Config": {"tcpport": "8001", "theme": "dark"}}})",
         nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeOnly(c.config, c.settings, c.batch);
        LogCapture out(loggers::cout());
        std::vector<std::string> arguments = {execArg};
        if (c.batch != nullptr) arguments.push_back(batchArg);
        EXPECT_EQ(loaded(arguments, "tcpPort"), "8000");
        std::vector<std::string> expected;
        for (const auto& warning : c.warnings) expected.push_back("warning " + withPaths(warning));
        EXPECT_EQ(out.lines(), expected);
    }
}

TEST_F(ConfigLoaderTest, FolderInPlaceOfAFileIsAnAccessError) {
    fs::create_directories(exec / "config.json");
    LogCapture out(loggers::cout());
    EXPECT_EQ(loaded({execArg}, "tcpPort"), "8000");
    EXPECT_EQ(out.lines(), std::vector<std::string>{"error Reading file: '" + (exec / "config.json").string() +
                                                    "', section: ''\n  --Access error"});
}

}  // namespace
