#pragma once
// HART modem channels reached as the JSON-RPC layer reaches them: JSON text through a
// CommunicationServer, each channel on a pseudo-terminal with the simulated field device at the
// far end. The modem-control lines are recorded; the "HartDriver" and "CommManager" lines are
// captured. After every test: no critical line and no loop restart unless the test provoked one.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "RecordingModemLines.h"
#include "base/Loggers.h"
#include "communication/ServerTestSupport.h"
#include "communication/hart/HartModemChannel.h"
#include "support/FakeFieldDevice.h"
#include "support/LogCapture.h"
#include "support/PseudoTerminal.h"

namespace tarvel::test {

using Device = FakeFieldDevice;
using comm::CommunicationServerError;
using HartChannel = comm::hart_modem::HartModemChannel;

/// A pseudo-terminal with the simulated field device on its master side: the channel opens
/// path(). The device is made after the terminal and goes before it.
struct Modem {
    explicit Modem(const Device::Behaviour& behaviour = {}) : device(pty.master(), behaviour) {}
    const std::string& path() const { return pty.path(); }

    PseudoTerminal pty;
    Device device;
};

/// "channelInfo" of a primary master on `port` with the default settings, `more` merged in.
inline json channelInfo(const std::string& port, const json& more = json::object()) {
    json info = {{"serialPortSettings", {{"name", port}}}, {"masterAddress", 1}};
    info.merge_patch(more);
    return info;
}

/// The "send" result of an answer from polling address 0 to the primary master: the address
/// without its master and burst bits, the two status bytes first in "data".
inline std::string answerText(int channelId, int command, const std::vector<int>& data) {
    const json protocolData = {{"address", {0}},       {"burstMode", 0},     {"command", command},
                               {"data", data},         {"expansion", json::array()}, {"masterAddress", 1}};
    return json{{"channelId", channelId}, {"protocolData", protocolData}}.dump(2);
}

/// The "data" of the simulated instrument's answer to command 0: the two status bytes, then its
/// identity.
inline std::vector<int> identityData() {
    std::vector<int> data = {0, 0};
    data.insert(data.end(), Device::kIdentity.begin(), Device::kIdentity.end());
    return data;
}

/// The HART log's settings line, as the capture shows it.
inline std::string settingsLine(const std::string& port, const std::string& label,
                                const std::string& values = "PRIMARY, 5, 3, ASYNCHRONOUS, 5") {
    return fmt::format("info '{}' : {}({}) ", port, label, values);
}

inline bool ready(std::future<comm::TaskResult>& result, std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    return result.wait_for(wait) == std::future_status::ready;
}

class ChannelTest : public ::testing::Test {
protected:
    /// `hartLevel`: the lowest "HartDriver" level recorded (trace records every byte).
    explicit ChannelTest(spdlog::level::level_enum hartLevel = spdlog::level::trace)
        : hartLog({zef_server::loggers::hartDriver()}, "%l %v", hartLevel, 20000) {
        comm::ChannelManager::setLastChannelId(-1);
        HartChannel::useModemLines(lines);
    }
    void TearDown() override {
        within([this] { server.reset(); });
        HartChannel::useModemLines(nullptr);
        if (!criticalExpected) {
            for (const auto& line : hartLog.lines()) EXPECT_NE(line.rfind("critical", 0), 0u) << line;
        }
        if (!restartExpected) {
            for (const auto& line : commLog.lines()) EXPECT_EQ(line.find("restarted"), std::string::npos) << line;
        }
    }

    /// Adds a channel with this "channelInfo"; its id.
    int addChannel(const json& info, std::optional<int> id = std::nullopt) {
        const auto added = add(info, id);
        EXPECT_FALSE(added.error) << added.error.message();
        return added.error ? -1 : json::parse(added.value).at("value").get<int>();
    }

    Answer add(const json& info, std::optional<int> id = std::nullopt) {
        return await(server->addChannelAsync(addParams(info, id)));
    }
    Answer open(int id) { return await(server->openChannelAsync(idParams(id))); }
    Answer close(int id) { return await(server->closeChannelAsync(idParams(id))); }
    Answer remove(int id) { return await(server->removeChannelAsync(idParams(id))); }
    Answer configure(int id, const json& info) {
        return await(server->configureChannelAsync(json{{"channelId", id}, {"channelInfo", info}}.dump()));
    }
    Answer send(int id, const json& request) { return await(sendAsync(id, request)); }
    std::future<comm::TaskResult> sendAsync(int id, const json& request) {
        return server->sendAsync(sendParams(id, request));
    }
    /// The channel list of getChannels.
    json channels() { return json::parse(within([this] { return server->getChannels(); })).at("value"); }

    std::size_t hartCount(const std::string& line) const { return hartLog.count(line); }

    // Made before the threads that log, dropped after them.
    LogCapture hartLog;
    LogCapture commLog{zef_server::loggers::commManager()};
    std::shared_ptr<RecordingModemLines> lines = std::make_shared<RecordingModemLines>();
    std::shared_ptr<comm::CommunicationServer> server = std::make_shared<comm::CommunicationServer>();
    bool criticalExpected = false;
    bool restartExpected = false;
};

}  // namespace tarvel::test
