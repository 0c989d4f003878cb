#pragma once
// A communication server with the channel type of the test executable (the tests' own in
// communication_tests, the HART modem channel in hart_channel_tests), and waits that fail
// instead of hanging: a request or call that is not answered within kWait ends the test process
// with a message.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/Loggers.h"
#include "communication/ChannelManager.h"
#include "communication/CommunicationServer.h"
#include "communication/CommunicationServerError.h"
#include "support/LogCapture.h"

namespace tarvel::test {

namespace comm = tarvel::communication_server;
using nlohmann::json;

/// Generous: only a deadlock or a lost answer takes this long.
constexpr auto kWait = std::chrono::seconds(30);

[[noreturn]] inline void abortHung(const char* what) {
    std::fprintf(stderr, "%s did not finish within %lld s: hung\n", what,
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kWait).count()));
    std::abort();
}

/// How a request ended: a value, an error code, or dropped without a result.
struct Answer {
    std::string value;
    std::error_code error;
    bool broken = false;
};

inline Answer await(std::future<comm::TaskResult> result) {
    if (result.wait_for(kWait) != std::future_status::ready) abortHung("a request");
    try {
        auto answer = result.get();
        return {answer.value, answer.error};
    } catch (const std::future_error& e) {
        EXPECT_EQ(e.code(), std::future_errc::broken_promise);
        return {{}, {}, true};
    }
}

/// Runs `call` on a thread of its own and gives what it returns (or rethrows what it throws).
template <typename Call>
auto within(Call&& call) {
    std::packaged_task<decltype(call())()> task(std::forward<Call>(call));
    auto result = task.get_future();
    std::thread worker(std::move(task));
    if (result.wait_for(kWait) != std::future_status::ready) abortHung("a call");
    worker.join();
    return result.get();
}

inline std::error_code code(comm::CommunicationServerError error) { return comm::make_error_code(error); }

/// "channelInfo" of a channel of the tests' own type on `port`.
inline json portInfo(const std::string& port) { return {{"port", port}}; }

/// The params of an add with this "channelInfo".
inline std::string addParams(const json& info, std::optional<int> id = std::nullopt,
                             const std::string& type = "HartModem") {
    json params = {{"channelType", type}, {"channelInfo", info}};
    if (id) params["channelId"] = *id;
    return params.dump();
}

inline std::string idParams(int id) { return json{{"channelId", id}}.dump(); }

inline std::string sendParams(int id, const json& request) {
    return json{{"channelId", id}, {"protocolData", request}}.dump();
}

const std::string kNullValue = R"({"value":null})";

/// (id, isOpen) of each listed channel.
using Listed = std::vector<std::pair<int, bool>>;

/// A fresh server whose automatic ids start at 0, with the "CommManager" log captured.
class ServerTest : public ::testing::Test {
protected:
    ServerTest() { comm::ChannelManager::setLastChannelId(-1); }
    void TearDown() override { within([this] { server.reset(); }); }

    Answer add(const std::string& port, std::optional<int> id = std::nullopt) {
        return await(server->addChannelAsync(addParams(portInfo(port), id)));
    }
    Answer open(int id) { return await(server->openChannelAsync(idParams(id))); }
    Answer close(int id) { return await(server->closeChannelAsync(idParams(id))); }
    Answer remove(int id) { return await(server->removeChannelAsync(idParams(id))); }
    Answer send(int id, const json& request) { return await(server->sendAsync(sendParams(id, request))); }
    json channels() {
        return json::parse(within([this] { return server->getChannels(); })).at("value");
    }
    Listed listed() {
        Listed result;
        for (const auto& channel : channels()) result.emplace_back(channel.at("channelId"), channel.at("isOpen"));
        return result;
    }

    LogCapture log{zef_server::loggers::commManager()};
    std::shared_ptr<comm::CommunicationServer> server = std::make_shared<comm::CommunicationServer>();
};

}  // namespace tarvel::test
