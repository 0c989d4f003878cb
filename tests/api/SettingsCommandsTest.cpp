/*
 * Drives readSettings and writeSettings through the dispatcher and checks both the replies and the
 * settings file on disk. Each test starts from a small file that the fixture writes. Most tests
 * use the shared dispatcher. runningWith builds a separate CommandManager whose assembled
 * configuration includes a given command line, for cases where the next start's view of the
 * configuration decides whether a write is taken. A refused write must answer Invalid params and
 * leave the file byte for byte as it was. An accepted write must land in the file as written.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ApiTestSupport.h"
#include "api/SettingsCommands.h"
#include "communication/CommunicationServer.h"
#include "config/AssembledConfig.h"
#include "config/ConfigDefaults.h"
#include "config/ConfigParameters.h"

namespace {

using namespace tarvel::test;

// The settings category's first value maps to -32000, and every read or write the store cannot
// process as JSON ends in this reply.
const std::string kJsonError = errorReply(-32000, "SettingsManager, Json processing error");

namespace config = tarvel::zef_server::startup::config;

class SettingsCommandsTest : public ApiTest {
protected:
    // The configuration holds tcpPort as text, the form the configuration checks accept, and
    // "list" gives a top-level array to read into.
    SettingsCommandsTest() { writeText(settingsFile, R"({"ZefServer":{"Config":{"tcpPort":"8000"}},"list":[1,2]})"); }

    // A dispatcher of the server running with the defaults, its logs in the settings file's
    // folder, and what the command line gives.
    std::unique_ptr<tarvel::command_manager::CommandManager> runningWith(const json& commandLine) {
        // The assembled configuration gets both the chosen value of each parameter and the list of
        // candidates with their sources. Later checks can then judge a value as a start without
        // this run's command line would see it.
        json values = json::object();
        std::map<std::string, std::vector<config::SourcedValue>> candidates;
        const auto defaults = config::defaultConfig();
        for (const auto id : config::ParameterIds()) {
            const auto name = config::parameterName(id);
            // Only parameters with a default get a default candidate.
            if (const auto value = defaults->get(name)) candidates[name].push_back({config::ConfigSource::DEFAULT, {}, *value});
        }
        const json paths = {{"logFolder", dir.path().string()},
                            {"settingsFile", settingsFile.string()},
                            {"configFile", (dir / "config.json").string()}};
        for (const auto& [name, value] : paths.items()) {
            // Path candidates are appended after any default. The log folder is the test's folder,
            // so log names in the tests resolve beside the settings file.
            candidates[name].push_back({config::ConfigSource::COMPUTED_PATH, {}, value.get<std::string>()});
        }
        for (const auto& [name, value] : commandLine.items()) {
            // Command-line values are inserted at the front, so they outrank every other
            // candidate. They must be strings, because get<std::string> throws on anything else.
            candidates[name].insert(candidates[name].begin(), {config::ConfigSource::COMMAND_LINE, {}, value.get<std::string>()});
        }
        // Each list is non-empty because entries are only created by a push or an insert, and its
        // front becomes the parameter's value.
        for (const auto& [name, list] : candidates) values[name] = list.front().value;
        return std::make_unique<tarvel::command_manager::CommandManager>(
            settings, server, ddRepo, state, std::make_shared<config::AssembledConfig>(values, candidates));
    }
};

/// `levels` arrays, one inside the other.
std::string nestedArrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST_F(SettingsCommandsTest, ReadAndWriteSections) {
    // Sections read at once and in a read's turn: their texts, quotes included, come to the bound
    // and a byte more.
    const std::string atOnce(tarvel::command_manager::ReadSettingsCommand::kSmallSection - 2, 'e');
    // atOnce dumps to exactly kSmallSection bytes, two quotes plus kSmallSection - 2 characters,
    // and inTurn to one byte more, so the two reads fall on either side of the bound.
    const std::string inTurn(atOnce.size() + 1, 'f');
    // Sections are paths in the JSON Pointer style without the leading slash, and an empty path
    // names the whole document. The sequence "~2" is no valid escape, so the store fails with its
    // JSON error. A depth of 256 nested arrays is the most a write may store.
    runInOrder({
        {"a section", request("readSettings", json{{"section", "ZefServer/Config"}}), resultReply(R"({"tcpPort":"8000"})")},
        {"members not read are ignored", request("readSettings", json{{"section", "list/1"}, {"x", 0}}), resultReply("2")},
        {"no such section", request("readSettings", json{{"section", "ZefServer/Nothing"}}), resultReply("{}")},
        {"the whole document", request("readSettings", json{{"section", ""}}),
         resultReply(R"({"ZefServer":{"Config":{"tcpPort":"8000"}},"list":[1,2]})")},
        {"not a pointer", request("readSettings", json{{"section", "a/~2"}}), kJsonError},
        {"null stored", request("writeSettings", json{{"section", "a"}, {"settings", nullptr}}), kNullReply},
        {"null read back", request("readSettings", json{{"section", "a"}}), resultReply("null")},
        {"levels made on the way", request("writeSettings", json{{"section", "b/c"}, {"settings", {{"\xc3\xbc", {1, "x"}}}}}),
         kNullReply},
        {"read back", request("readSettings", json{{"section", "b"}}), resultReply("{\"c\":{\"\xc3\xbc\":[1,\"x\"]}}")},
        {"value too deep for the store", request("writeSettings", json{{"section", "d"}, {"settings", json::parse(nestedArrays(257))}}),
         kJsonError},
        {"value as deep as the store takes", request("writeSettings", json{{"section", "d"}, {"settings", json::parse(nestedArrays(256))}}),
         kNullReply},
        {"a small section", request("writeSettings", json{{"section", "e"}, {"settings", atOnce}}), kNullReply},
        {"read at once", request("readSettings", json{{"section", "e"}}), resultReply(json(atOnce).dump())},
        {"a larger one", request("writeSettings", json{{"section", "f"}, {"settings", inTurn}}), kNullReply},
        {"read in its turn", request("readSettings", json{{"section", "f"}}), resultReply(json(inTurn).dump())},
    });
    // The file is read back directly to show where the writes landed on disk.
    const auto stored = json::parse(readText(settingsFile));
    // A null value is stored as a member, not dropped.
    EXPECT_EQ(stored.at("a"), nullptr);
    // The missing level "b" was created, and the non-ASCII key survived the round trip as UTF-8.
    EXPECT_EQ(stored.at("b"), json::parse("{\"c\":{\"\xc3\xbc\":[1,\"x\"]}}"));
    // Members outside the written sections are left alone.
    EXPECT_EQ(stored.at("list"), json::parse("[1,2]"));
}

TEST_F(SettingsCommandsTest, ParamsThatCannotBeReadAreInvalidParams) {
    // The file is read first so that it can be compared after every refused request.
    const auto before = readText(settingsFile);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"read without params", request("readSettings")},
        {"read with null params", request("readSettings", json(nullptr))},
        {"read with an array", request("readSettings", json::array({"ZefServer"}))},
        {"read with a text", request("readSettings", json("ZefServer"))},
        {"read without section", request("readSettings", json::object())},
        {"read a number section", request("readSettings", json{{"section", 5}})},
        {"read a null section", request("readSettings", json{{"section", nullptr}})},
        {"write without settings", request("writeSettings", json{{"section", "a"}})},
        {"write without section", request("writeSettings", json{{"settings", 1}})},
        {"write a number section", request("writeSettings", json{{"section", 1}, {"settings", 1}})},
        {"write without params", request("writeSettings")},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        // Params that are absent, null, an array or text, and a section that is missing or not a
        // string, are all rejected before the store is touched.
        EXPECT_EQ(run(text), kInvalidParams);
    }
    EXPECT_EQ(readText(settingsFile), before);
}

// What the configuration would not take from "ZefServer/Config" never reaches the file: one such
// value would stop the next start of the server, or send its logs outside the log folder.
TEST_F(SettingsCommandsTest, ConfigurationValuesTheServerWouldRefuseAreInvalidParams) {
    // Values are checked under the path they end up at, whether the write targets the
    // configuration, one parameter inside it, a level above it or the whole document.
    const auto before = readText(settingsFile);
    const struct {
        const char* name;
        const char* section;
        json settings;
    } refused[] = {
        {"a number", "ZefServer/Config", {{"tcpPort", 8000}}},
        {"text failing its check", "ZefServer/Config", {{"tcpPort", "70000"}}},
        {"one bad among good ones", "ZefServer/Config", {{"srvLogLevel", "debug"}, {"webLogLevel", "loud"}}},
        {"a log file elsewhere", "ZefServer/Config", {{"appLogFile", "/tmp/elsewhere.log"}}},
        {"a log file above the log folder", "ZefServer/Config", {{"hartLogFile", "../HartDriver.log"}}},
        {"a log file that is a device on Windows", "ZefServer/Config", {{"appLogFile", "NUL.log"}}},
        {"a log file that is a stream on Windows", "ZefServer/Config", {{"appLogFile", "app.log:x"}}},
        {"a log file with a control character", "ZefServer/Config", {{"appLogFile", "app\x1b.log"}}},
        {"a log file name too long", "ZefServer/Config", {{"hartLogFile", std::string(256, 'x')}}},
        {"a path that is no text", "ZefServer/Config", {{"logFolder", 5}}},
        {"a log size of 0", "ZefServer/Config", {{"appLogFileSize", "0"}}},
        {"a log size of -0", "ZefServer/Config/hartLogFileSize", "-0"},
        {"a log size smaller than a line", "ZefServer/Config", {{"appLogFileSize", "3"}}},
        {"more log files than the logging library takes", "ZefServer/Config", {{"hartLogFileCount", "200001"}}},
        {"one parameter", "ZefServer/Config/tcpPort", 8000},
        {"inside a parameter", "ZefServer/Config/tcpPort/port", "8000"},
        {"from the level above", "ZefServer", {{"Config", {{"tcpPort", false}}}}},
        {"from the whole document", "", {{"ZefServer", {{"Config", {{"appLogFile", "Log/x.log"}}}}}}},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        // Every refused write answers Invalid params, including one that mixes a bad value with
        // good ones.
        EXPECT_EQ(call("writeSettings", json{{"section", r.section}, {"settings", r.settings}}), kInvalidParams);
    }
    // No refused write left even its valid members behind.
    EXPECT_EQ(readText(settingsFile), before);

    const auto write = [](const char* section, const json& settings) {
        return request("writeSettings", json{{"section", section}, {"settings", settings}});
    };
    // Members that are no parameters, like "note" and "comment", pass unchecked.
    // "ZefServer~1Config" unescapes to a top-level member literally named "ZefServer/Config", so
    // its number is not a configuration value and is stored as it is.
    runInOrder({
        {"text that passes, beside other members", write("ZefServer/Config", {{"tcpPort", "8001"}, {"appLogFile", "mine.log"}, {"note", 5}}),
         kNullReply},
        {"one parameter", write("ZefServer/Config/hartLogFile", "hart.log"), kNullReply},
        {"inside a member that is no parameter", write("ZefServer/Config/comment/x", 1), kNullReply},
        {"a member named like the section", write("ZefServer~1Config", {{"tcpPort", 1}}), kNullReply},
    });
    // The first write replaced the whole configuration, dropping the fixture's "8000". The next
    // two added a parameter and a nested member beside it. The fourth write landed outside it.
    EXPECT_EQ(json::parse(readText(settingsFile)).at("ZefServer").at("Config"),
              (json{{"appLogFile", "mine.log"}, {"comment", {{"x", 1}}}, {"hartLogFile", "hart.log"}, {"note", 5},
                    {"tcpPort", "8001"}}));
    // A configuration that is no object would supply nothing, and no parameter could be written
    // into it later.
    EXPECT_EQ(call("writeSettings", json{{"section", "ZefServer"}, {"settings", {{"Config", {8000}}}}}), kInvalidParams);
}

// The sections the server keeps for itself keep a shape it can use: the configuration an object,
// the stored channels a list, and every level above them an object, or nothing there at all.
// Otherwise every later store of the open channels would fail while "openChannel" succeeds.
TEST_F(SettingsCommandsTest, WritesThatLeaveAKeptSectionUnusableAreInvalidParams) {
    // The channel list the server stores, written here with the same path the communication server
    // uses.
    const auto channels = tarvel::communication_server::channelsSection;
    const struct {
        const char* name;
        std::string section;
        json settings;
        bool accepted;
    } writes[] = {
        {"the server's level as text", "ZefServer", "x", false},
        {"the server's level as a list", "ZefServer", {1, 2}, false},
        {"the communication level as text", "ZefServer/CommunicationServer", "x", false},
        {"the communication level within the server's", "ZefServer", {{"CommunicationServer", 5}}, false},
        {"the channels as an object", channels, {{"a", 1}}, false},
        {"the channels as text", channels, "x", false},
        {"the configuration as text", "ZefServer/Config", "x", false},
        {"the whole document as a list", "", {1, 2}, false},
        {"the whole document as text", "", "x", false},
        {"the channels as a list", channels, json::array(), true},
        {"one stored channel", channels + "/0", {{"channelId", 1}}, true},
        {"the communication level with its list", "ZefServer/CommunicationServer", {{"Channels", json::array()}}, true},
        {"the server's level empty", "ZefServer", json::object(), true},
        {"the server's level as null", "ZefServer", nullptr, true},
        {"the whole document empty", "", json::object(), true},
        {"a section of the client named alike", "ZefServerX", "x", true},
    };
    // Cases run one after another on the same file, so each is judged against what earlier
    // accepted writes left, such as a null "ZefServer" or an empty document.
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        const auto before = readText(settingsFile);
        // The shared dispatcher is used, so only the shape of the kept sections is judged here,
        // not the values inside them.
        const auto reply = call("writeSettings", json{{"section", w.section}, {"settings", w.settings}});
        if (w.accepted) {
            EXPECT_EQ(reply, kNullReply);
        } else {
            EXPECT_EQ(reply, kInvalidParams);
            EXPECT_EQ(readText(settingsFile), before);
        }
        // The channels can always be stored afterwards.
        settings->writeSection(channels, "[]");
    }
}

// Values with which the next start could never listen, or would log into a file it keeps, judged
// each on its own as a start would take it without the command line of this run: the section as
// the write leaves it, and where the section has nothing, a weaker source (the configuration
// file, the default). A value the command line overrides now is checked all the same.
TEST_F(SettingsCommandsTest, ValuesTheNextStartCouldNotListenOrLogWithAreInvalidParams) {
    // Each case gives the command line of the running server, the section written, and whether the
    // write must be taken.
    const struct {
        const char* name;
        json commandLine;
        const char* section;
        json settings;
        bool accepted;
    } writes[] = {
        {"an address no client reaches", json::object(), "ZefServer/Config", {{"ipAddress", "Broadcast"}}, false},
        {"another such address", json::object(), "ZefServer/Config", {{"ipAddress", "None"}}, false},
        {"port 0", json::object(), "ZefServer/Config", {{"tcpPort", "0"}}, false},
        {"port -0", json::object(), "ZefServer/Config", {{"tcpPort", "-0"}}, false},
        {"a blank in the address", json::object(), "ZefServer/Config", {{"ipAddress", "127.0.0.1 "}}, false},
        {"an IPv6 address with the default version", json::object(), "ZefServer/Config", {{"ipAddress", "::1"}}, false},
        {"an IPv4 address with IPv6", json::object(), "ZefServer/Config", {{"ipAddress", "127.0.0.1"}, {"ipVersion", "IPv6"}}, false},
        {"an IPv4 address against the command line's IPv6", {{"ipVersion", "IPv6"}}, "ZefServer/Config/ipAddress", "127.1", false},
        {"the settings file as a log", json::object(), "ZefServer/Config", {{"appLogFile", "settings.json"}}, false},
        {"a rotated file of the other log", json::object(), "ZefServer/Config/appLogFile", "HartDriver.1.log", false},
        {"a file the other log rotates onto", json::object(), "ZefServer", {{"Config", {{"hartLogFile", "ZefServer.1.log"}}}}, false},
        {"an IPv6 address with IPv6", json::object(), "ZefServer/Config", {{"ipAddress", "::1"}, {"ipVersion", "IPv6"}}, true},
        {"one parameter beside those in the file", json::object(), "ZefServer/Config/ipAddress", "::1", true},
        {"an IPv6 address only the command line's IPv6 serves", {{"ipVersion", "IPv6"}}, "ZefServer/Config", {{"ipAddress", "::1"}}, false},
        {"an IPv6 address the section's IPv6 serves, whatever the command line", {{"ipVersion", "IPv4"}}, "ZefServer/Config/ipAddress", "::1", true},
        {"a named address of its own family", json::object(), "ZefServer/Config", {{"ipAddress", "IPv6Loopback"}, {"ipVersion", "IPv6"}}, true},
        {"a named address of its own family beside the section's", json::object(), "ZefServer/Config/ipAddress", "IPv6Any", true},
        // A start takes a named address with its own family, whatever the version says.
        {"a named IPv6 address with IPv4", json::object(), "ZefServer/Config", {{"ipAddress", "IPv6Loopback"}, {"ipVersion", "IPv4"}}, true},
        {"a named IPv6 address with the default version", json::object(), "ZefServer/Config", {{"ipAddress", "IPv6Loopback"}}, true},
        {"a named IPv4 address into a section of IPv6", json::object(), "ZefServer/Config/ipAddress", "Loopback", true},
        {"a named address of either family with IPunspec", json::object(), "ZefServer/Config", {{"ipAddress", "IPv6Loopback"}, {"ipVersion", "IPunspec"}}, true},
        {"port 0 while the command line gives another", {{"tcpPort", "8001"}}, "ZefServer/Config", {{"tcpPort", "0"}}, false},
        {"port 0 while the command line gives 0 too", {{"tcpPort", "0"}}, "ZefServer/Config/tcpPort", "0", false},
        {"a host name", json::object(), "ZefServer/Config", {{"ipAddress", "localhost"}}, true},
        {"the port the command line replaces anyway", {{"tcpPort", "0"}}, "ZefServer/Config", {{"tcpPort", "8001"}}, true},
        {"a log of its own name", json::object(), "ZefServer/Config", {{"appLogFile", "mine.log"}}, true},
        {"one log for both", json::object(), "ZefServer/Config", {{"appLogFile", "HartDriver.log"}}, true},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        // Every case starts from a configuration that sets only ipVersion to IPv6. Writing "::1"
        // to the ipAddress parameter alone therefore keeps that version and passes. Replacing the
        // whole configuration with only "::1" drops it, and the default version then refuses
        // "::1", whatever the command line says.
        writeText(settingsFile, R"({"ZefServer":{"Config":{"ipVersion":"IPv6"}}})");
        const auto before = readText(settingsFile);
        // A fresh dispatcher per case carries that case's command line. A port of "0" is refused
        // even when the command line also gives 0, and "8001" is taken while the command line
        // replaces it with 0.
        const auto reply =
            runningWith(w.commandLine)->Run(request("writeSettings", json{{"section", w.section}, {"settings", w.settings}}));
        if (w.accepted) {
            EXPECT_EQ(reply, kNullReply);
        } else {
            EXPECT_EQ(reply, kInvalidParams);
            EXPECT_EQ(readText(settingsFile), before);
        }
    }
}

// A log writes, rotates and removes only its own files: a name that does not end in ".log", or
// whose file or rotated files in the log folder exist and are no logs the server wrote, is never
// written, as the next start would refuse it.
TEST_F(SettingsCommandsTest, LogNamesOfFilesNotTheServersAreInvalidParams) {
    // A line in the server's log format. Files holding it count as logs the server wrote, so the
    // server may rotate onto them.
    const std::string logLine = "[I][2024-05-01 12:00:00.123456] [4242] [ZefServer] Started\n";
    const struct {
        const char* name;
        json settings;
        std::map<std::string, std::string> files;  // in the log folder, beside the settings file
        bool accepted;
    } writes[] = {
        {"a batch file", {{"appLogFile", "batch.json"}}, {{"batch.json", "{}"}}, false},
        {"a served page", {{"hartLogFile", "index.html"}}, {{"index.html", "<html></html>"}}, false},
        {"a user's plan", {{"appLogFile", "plan.txt"}, {"appLogFileCount", "2"}}, {{"plan.txt", "Monday"}}, false},
        {"a user's file named like a log", {{"appLogFile", "plan.log"}}, {{"plan.log", "Monday"}}, false},
        {"a user's file it rotates onto", {{"hartLogFile", "plan.log"}}, {{"plan.2.log", "Tuesday"}}, false},
        {"a count that reaches a user's file", {{"appLogFileCount", "2"}}, {{"ZefServer.2.log", "Tuesday"}}, false},
        {"a user's file a count of 0 truncates", {{"appLogFile", "notes.log"}, {"appLogFileCount", "0"}},
         {{"notes.log", "remember"}}, false},
        {"the server's own log", {{"appLogFile", "ZefServer.log"}, {"appLogFileCount", "2"}},
         {{"ZefServer.log", logLine}, {"ZefServer.1.log", logLine}}, true},
        {"a user's file beyond the count", {{"appLogFile", "plan.log"}}, {{"plan.2.log", "Tuesday"}}, true},
        {"an empty file", {{"hartLogFile", "empty.log"}}, {{"empty.log", ""}}, true},
        {"a name of its own", {{"hartLogFile", "mine.log"}}, {}, true},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        // The files go into the test's folder, which runningWith makes the log folder.
        for (const auto& [name, content] : w.files) writeText(dir / name, content);
        // An empty document means each write creates ZefServer/Config itself and is judged only on
        // its own settings and the defaults.
        writeText(settingsFile, "{}");
        const auto reply = runningWith(json::object())->Run(
            request("writeSettings", json{{"section", "ZefServer/Config"}, {"settings", w.settings}}));
        // With their defaults, hartLogFile "plan.log" rotates onto plan.2.log and is refused,
        // while appLogFile "plan.log" does not reach it and is taken. A count of 2 carries the app
        // log onto ZefServer.2.log.
        EXPECT_EQ(reply, w.accepted ? kNullReply : kInvalidParams);
        // An accepted write stores exactly the given settings under ZefServer/Config. A refused
        // one leaves the empty document.
        const json expected = w.accepted ? json{{"ZefServer", {{"Config", w.settings}}}} : json::object();
        EXPECT_EQ(json::parse(readText(settingsFile)), expected);
        for (const auto& [name, content] : w.files) {
            // No write, accepted or refused, touches a file in the log folder.
            EXPECT_EQ(readText(dir / name), content);
            // Each file is removed so it cannot affect the next case.
            std::filesystem::remove(dir / name);
        }
    }
}

TEST_F(SettingsCommandsTest, ABrokenSettingsFileIsAJsonErrorAndStaysAsItIs) {
    // The file is cut off in the middle of an object, so it cannot be parsed.
    writeText(settingsFile, "{\"a\": 1,");
    EXPECT_EQ(call("readSettings", json{{"section", "a"}}), kJsonError);
    // A write fails with the same JSON error, because the store cannot merge into a document it
    // cannot parse.
    EXPECT_EQ(call("writeSettings", json{{"section", "a"}, {"settings", 2}}), kJsonError);
    // The broken file is not overwritten by the failed write.
    EXPECT_EQ(readText(settingsFile), "{\"a\": 1,");
}

}  // namespace
