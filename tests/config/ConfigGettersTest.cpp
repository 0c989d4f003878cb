/*
 * Tests the configuration getters: GetterJson answers string members of a parsed JSON object,
 * GetterJoint combines several getters in order, and GetterPaths derives file and folder names
 * from an executable root and a data root. Missing names give std::nullopt; a member of the wrong
 * type surfaces as the JSON library's type_error.
 */
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/ConfigGetters.h"

namespace {

using namespace tarvel::zef_server::startup::config;
using tarvel::zef_server::startup::GetterBase;
using nlohmann::json;
using Text = std::optional<std::string>;

std::shared_ptr<GetterBase> jsonGetter(const char* text) { return std::make_shared<GetterJson>(json::parse(text)); }

// Passes only when get throws json::type_error 302 whose text names the actual JSON type; any
// other exception escapes and fails the test.
void expectTypeError(const GetterBase& getter, const std::string& name, const std::string& type) {
    try {
        (void)getter.get(name);
        FAIL() << "no error";
    } catch (const json::type_error& e) {
        EXPECT_EQ(e.id, 302);
        EXPECT_NE(std::string(e.what()).find("type must be string, but is " + type), std::string::npos) << e.what();
    }
}

TEST(GetterJson, AnswersStringMembersOfAnObject) {
    // Text that is not an object, including an empty object, answers nullopt rather than throwing.
    for (const char* notAnObject : {"[\"tcpPort\"]", "\"tcpPort\"", "8000", "null", "{}"}) {
        SCOPED_TRACE(notAnObject);
        EXPECT_EQ(jsonGetter(notAnObject)->get("tcpPort"), std::nullopt);
    }
    const auto getter = jsonGetter(R"({"tcpPort": "8000", "ipAddress": "", "count": 3})");
    EXPECT_EQ(getter->get("tcpPort"), Text("8000"));
    EXPECT_EQ(getter->get("ipAddress"), Text(""));
    // Names are matched exactly, so a name in a different case is missing.
    EXPECT_EQ(getter->get("TCPPORT"), std::nullopt);
    EXPECT_EQ(getter->getValue("tcpPort"), "8000");
    // getValue unwraps the optional, so a missing name throws bad_optional_access.
    EXPECT_THROW((void)getter->getValue("ipVersion"), std::bad_optional_access);
}

TEST(GetterJson, NonStringValueIsTheLibrarysTypeError) {
    const auto getter = jsonGetter(R"({"tcpPort": 8000, "ipVersion": null, "flag": true})");
    expectTypeError(*getter, "tcpPort", "number");
    expectTypeError(*getter, "ipVersion", "null");
    expectTypeError(*getter, "flag", "boolean");
    // The type is checked only for the name asked, so the other members' wrong types do not affect
    // a missing one.
    EXPECT_EQ(getter->get("ipAddress"), std::nullopt);
}

TEST(GetterJoint, LastSourceThatHasAValueWins) {
    const auto info = jsonGetter(R"({"srvLogLevel": "info"})");
    const auto none = jsonGetter("{}");
    const auto debug = jsonGetter(R"({"srvLogLevel": "debug"})");
    // Sources are read in list order and a later value overrides: none adds nothing, so debug
    // wins; with no sources at all the answer is nullopt.
    EXPECT_EQ(GetterJoint({info, none, debug}).get("srvLogLevel"), Text("debug"));
    EXPECT_EQ(GetterJoint({info, none}).get("srvLogLevel"), Text("info"));
    EXPECT_EQ(GetterJoint({}).get("srvLogLevel"), std::nullopt);
    // Every source is asked, so a bad value is found even under a good one.
    expectTypeError(GetterJoint({jsonGetter(R"({"srvLogLevel": 4})"), info}), "srvLogLevel", "number");
    expectTypeError(GetterJoint({info, jsonGetter(R"({"srvLogLevel": 4})")}), "srvLogLevel", "number");
}

// A path joined as the system joins it (with "\\" on Windows), as UTF-8 text.
Text joined(const std::filesystem::path& path) { return path.u8string(); }

TEST(GetterPaths, ComputedFromTheTwoRoots) {
    // The constructor takes the executable root, then a root under which the data folder is
    // TarvelConfiguration.
    GetterPaths paths("/app", "/pd");
    const std::filesystem::path app = "/app";
    const auto data = std::filesystem::path("/pd") / "TarvelConfiguration";
    // Names GetterPaths does not compute, or written with a leading dash, answer nullopt;
    // batchFile is computed but empty.
    const struct {
        const char* name;
        Text expected;
    } computed[] = {
        {"tarvelFolder", joined(data)},
        {"execFolder", "/app"},
        {"batchFile", ""},
        {"configFile", joined(app / "config.json")},
        {"settingsFile", joined(data / "settings.json")},
        {"ddUserRepoFolder", joined(data / "DDRepo")},
        {"ddBaseRepoFolder", joined(app / "DDRepo")},
        {"zefAppFolder", joined(app / "Html")},
        {"logFolder", joined(data / "Log")},
        {"appLogFile", std::nullopt},
        {"-configFile", std::nullopt},
    };
    for (const auto& c : computed) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(paths.get(c.name), c.expected);
    }
}

TEST(GetterPaths, ReplacedRootsMoveEveryLaterAnswer) {
    GetterPaths paths("/app", "/pd");
    // tarvelFolder then answers dataRoot as it stands, so the field holds the data folder itself
    // and no TarvelConfiguration is appended.
    paths.dataRoot = "/data";
    paths.execRoot = "/opt/zef";
    const std::filesystem::path data = "/data";
    EXPECT_EQ(paths.get("settingsFile"), joined(data / "settings.json"));
    EXPECT_EQ(paths.get("logFolder"), joined(data / "Log"));
    EXPECT_EQ(paths.get("tarvelFolder"), Text("/data"));
    EXPECT_EQ(paths.get("configFile"), joined(std::filesystem::path("/opt/zef") / "config.json"));
    // Joining adds no second separator after a trailing one, and an empty root yields a bare
    // relative name.
    paths.dataRoot = "/data/";
    EXPECT_EQ(paths.get("settingsFile"), Text("/data/settings.json"));
    paths.dataRoot = "";
    EXPECT_EQ(paths.get("settingsFile"), Text("settings.json"));
    paths.dataRoot = "rel//dir";
    EXPECT_EQ(paths.get("ddUserRepoFolder"), joined(std::filesystem::path("rel//dir") / "DDRepo"));
}

}  // namespace
