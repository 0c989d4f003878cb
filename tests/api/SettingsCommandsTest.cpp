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

TEST_F(SettingsCommandsTest, ABrokenSettingsFileIsAJsonErrorAndStaysAsItIs) {
    writeText(settingsFile, "{\"a\": 1,");
    EXPECT_EQ(call("readSettings", json{{"section", "a"}}), kJsonError);
    EXPECT_EQ(call("writeSettings", json{{"section", "a"}, {"settings", 2}}), kJsonError);
    EXPECT_EQ(readText(settingsFile), "{\"a\": 1,");
}

}  // namespace
