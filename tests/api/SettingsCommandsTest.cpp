#include <gtest/gtest.h>

#include <string>

#include "ApiTestSupport.h"

namespace {

using namespace tarvel::test;

const std::string kJsonError = errorReply(-32000, "SettingsManager, Json processing error");

class SettingsCommandsTest : public ApiTest {
protected:
    SettingsCommandsTest() { writeText(settingsFile, R"({"ZefServer":{"Config":{"tcpPort":"8000"}},"list":[1,2]})"); }
};

/// `levels` arrays, one inside the other.
std::string nestedArrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST_F(SettingsCommandsTest, ReadAndWriteSections) {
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
    });
    const auto stored = json::parse(readText(settingsFile));
    EXPECT_EQ(stored.at("a"), nullptr);
    EXPECT_EQ(stored.at("b"), json::parse("{\"c\":{\"\xc3\xbc\":[1,\"x\"]}}"));
    EXPECT_EQ(stored.at("list"), json::parse("[1,2]"));
}

TEST_F(SettingsCommandsTest, ParamsThatCannotBeReadAreInvalidParams) {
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
        EXPECT_EQ(run(text), kInvalidParams);
    }
    EXPECT_EQ(readText(settingsFile), before);
}

// What the configuration would not take from "ZefServer/Config" never reaches the file: one such
// value would stop the next start of the server, or send its logs outside the log folder.
TEST_F(SettingsCommandsTest, ConfigurationValuesTheServerWouldRefuseAreInvalidParams) {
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
        {"a path that is no text", "ZefServer/Config", {{"logFolder", 5}}},
        {"one parameter", "ZefServer/Config/tcpPort", 8000},
        {"inside a parameter", "ZefServer/Config/tcpPort/port", "8000"},
        {"from the level above", "ZefServer", {{"Config", {{"tcpPort", false}}}}},
        {"from the whole document", "", {{"ZefServer", {{"Config", {{"appLogFile", "Log/x.log"}}}}}}},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(call("writeSettings", json{{"section", r.section}, {"settings", r.settings}}), kInvalidParams);
    }
    EXPECT_EQ(readText(settingsFile), before);

    const auto write = [](const char* section, const json& settings) {
        return request("writeSettings", json{{"section", section}, {"settings", settings}});
    };
    runInOrder({
        {"text that passes, beside other members", write("ZefServer/Config", {{"tcpPort", "8001"}, {"appLogFile", "mine.log"}, {"note", 5}}),
         kNullReply},
        {"one parameter", write("ZefServer/Config/hartLogFile", "hart.log"), kNullReply},
        {"inside a member that is no parameter", write("ZefServer/Config/comment/x", 1), kNullReply},
        {"a member named like the section", write("ZefServer~1Config", {{"tcpPort", 1}}), kNullReply},
    });
    EXPECT_EQ(json::parse(readText(settingsFile)).at("ZefServer").at("Config"),
              (json{{"appLogFile", "mine.log"}, {"comment", {{"x", 1}}}, {"hartLogFile", "hart.log"}, {"note", 5},
                    {"tcpPort", "8001"}}));
    // A configuration that is no object supplies nothing, whatever it holds.
    EXPECT_EQ(call("writeSettings", json{{"section", "ZefServer"}, {"settings", {{"Config", {8000}}}}}), kNullReply);
}

TEST_F(SettingsCommandsTest, ABrokenSettingsFileIsAJsonErrorAndStaysAsItIs) {
    writeText(settingsFile, "{\"a\": 1,");
    EXPECT_EQ(call("readSettings", json{{"section", "a"}}), kJsonError);
    EXPECT_EQ(call("writeSettings", json{{"section", "a"}, {"settings", 2}}), kJsonError);
    EXPECT_EQ(readText(settingsFile), "{\"a\": 1,");
}

}  // namespace
