#pragma once
// A dispatcher over real components in a folder of its own: a settings file, the two
// device-description repositories, a communication server with the executable's channel type
// (the tests' own in api_tests, the HART modem channel in api_hart_tests; no channel yet, ids
// start at 0) and a server state. The request and reply helpers build texts, so that replies
// are compared byte for byte.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/CommandManager.h"
#include "base/Loggers.h"
#include "base/ZefServerState.h"
#include "communication/ChannelManager.h"
#include "communication/CommunicationServer.h"
#include "dd_repository/DDRepoManager.h"
#include "settings/SettingsManager.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace tarvel::test {

using nlohmann::json;
namespace cm = tarvel::command_manager;

/// The text of a request; without params when `params` is empty.
inline std::string request(const std::string& method, const std::optional<json>& params = std::nullopt,
                           const json& id = 1) {
    json value = {{"jsonrpc", "2.0"}, {"method", method}, {"id", id}};
    if (params) value["params"] = *params;
    return value.dump();
}

/// The success reply with the given result text (compact) to a request of id 1.
inline std::string resultReply(const std::string& result, const std::string& id = "1") {
    return R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":)" + result + "}";
}

/// The error reply to a request of the given id text.
inline std::string errorReply(int code, const std::string& message, const std::string& id = "1") {
    return R"({"error":{"code":)" + std::to_string(code) + R"(,"message":")" + message + R"("},"id":)" + id +
           R"(,"jsonrpc":"2.0"})";
}

inline const std::string kNullReply = resultReply(R"({"value":null})");
inline const std::string kInvalidParams = errorReply(-32602, "Invalid params");

/// One request and the reply it must get, named for the failure message.
struct Exchange {
    const char* name;
    std::string request;
    std::string reply;
};

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string addChannelParams(const std::string& port, int id) {
    return json{{"channelType", "HartModem"}, {"channelId", id}, {"channelInfo", {{"port", port}}}}.dump();
}

class ApiTest : public ::testing::Test {
protected:
    ApiTest() { communication_server::ChannelManager::setLastChannelId(-1); }

    std::string run(const std::string& text) { return manager->Run(text); }
    std::string call(const std::string& method, const std::optional<json>& params = std::nullopt) {
        return run(request(method, params));
    }
    /// Each request in turn, on one dispatcher: later ones see what earlier ones changed.
    void runInOrder(const std::vector<Exchange>& exchanges) {
        for (const auto& e : exchanges) {
            SCOPED_TRACE(e.name);
            EXPECT_EQ(run(e.request), e.reply);
        }
    }
    /// Adds a test channel on `port` under `id`, open or not, through the server itself.
    void addChannel(int id, const std::string& port, bool open = false) {
        ASSERT_EQ(server->addChannel(addChannelParams(port, id)), (json{{"value", id}}.dump()));
        if (open) {
            ASSERT_EQ(server->openChannel(json{{"channelId", id}}.dump()), R"({"value":null})");
        }
    }
    /// The stored channel list of the settings file, parsed.
    json storedChannels() {
        return json::parse(settings->readSection(communication_server::channelsSection));
    }

    // The channels log every step at trace level; kept here instead of the console.
    LogCapture commLog{zef_server::loggers::commManager()};
    LogCapture log{zef_server::loggers::commandManager()};
    TempDir dir;
    std::filesystem::path settingsFile = dir / "settings.json";
    std::shared_ptr<settings_manager::SettingsManager> settings = settings_manager::SettingsManager::create(settingsFile);
    std::shared_ptr<communication_server::CommunicationServer> server =
        std::make_shared<communication_server::CommunicationServer>();
    std::shared_ptr<dd_repo_manager::DDRepoManager> ddRepo =
        dd_repo_manager::DDRepoManager::create(dir / "base", dir / "user");
    std::shared_ptr<zef_server::ZefServerState> state = std::make_shared<zef_server::ZefServerState>();
    std::unique_ptr<cm::CommandManager> manager = std::make_unique<cm::CommandManager>(settings, server, ddRepo, state);
};

}  // namespace tarvel::test
