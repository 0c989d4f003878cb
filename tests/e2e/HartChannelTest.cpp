// The whole system with a HART modem: the built zefserver, a pseudo-terminal as its serial port
// with the simulated instrument at the far end, reached with curl as the browser application
// reaches it. The open channel is stored, so it comes back after a reload and a restart.

#include <chrono>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ServingFixture.h"
#include "support/FakeFieldDevice.h"
#include "support/PseudoTerminal.h"

namespace {

using nlohmann::json;
using tarvel::test::FakeFieldDevice;

class HartModemServing : public tarvel::test::ServingTest {
protected:
    HartModemServing() {
        FakeFieldDevice::Behaviour behaviour;
        behaviour.replies[0].deviceStatus = 0x40;
        behaviour.replies[0].data = FakeFieldDevice::Bytes{0xFE, 0x26, 0x13};
        device.setBehaviour(behaviour);
    }
    json sendCommandZero(int port) {
        return call(port, "send", {{"channelId", 0}, {"protocolData", {{"command", 0}}}});
    }
    std::string hartLog() const {
        std::ifstream file(data / "Log" / "HartDriver.log");
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    tarvel::test::PseudoTerminal pty;
    FakeFieldDevice device{pty.master()};
    const json answer = {{"id", 1},
                         {"jsonrpc", "2.0"},
                         {"result",
                          {{"channelId", 0},
                           {"protocolData",
                            {{"address", {0}},
                             {"burstMode", 0},
                             {"command", 0},
                             {"data", {0, 0x40, 0xFE, 0x26, 0x13}},
                             {"expansion", json::array()},
                             {"masterAddress", 1}}}}}};
    const json nullReply = {{"id", 1}, {"jsonrpc", "2.0"}, {"result", {{"value", nullptr}}}};
};

TEST_F(HartModemServing, AStoredChannelAnswersCommandZeroAgainAfterAReloadAndARestart) {
    auto server = start();
    const int first = port(*server);
    ASSERT_GT(first, 0) << server->text();
    const json info = {{"serialPortSettings", {{"name", pty.path()}}}, {"masterAddress", 1}};
    EXPECT_EQ(call(first, "addChannel", {{"channelType", "HartModem"}, {"channelInfo", info}})["result"],
              (json{{"value", 0}}));
    EXPECT_EQ(call(first, "openChannel", {{"channelId", 0}}), nullReply);
    EXPECT_EQ(sendCommandZero(first), answer);

    EXPECT_EQ(call(first, "reload"), nullReply);
    const int second = port(*server, 2);
    ASSERT_GT(second, 0) << server->text();
    const auto listed = call(second, "getChannels")["result"]["value"];
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    EXPECT_EQ(listed[0]["channelId"], 0);
    EXPECT_EQ(listed[0]["isOpen"], true);
    EXPECT_EQ(listed[0]["channelInfo"]["serialPortSettings"]["name"], pty.path());
    EXPECT_EQ(sendCommandZero(second), answer);
    terminate(*server, second);

    server = start();
    const int third = port(*server);
    ASSERT_GT(third, 0) << server->text();
    EXPECT_EQ(call(third, "getChannels")["result"]["value"], listed);
    EXPECT_EQ(sendCommandZero(third), answer);
    terminate(*server, third);

    std::size_t requests = 0;
    for (const auto& frame : device.frames()) requests += frame.kind == FakeFieldDevice::Kind::REQUEST ? 1 : 0;
    EXPECT_EQ(requests, 3u);
    // Each pass opened the port once, with the settings line at the HART log's default level.
    const auto log = hartLog();
    const std::string opened = "'" + pty.path() + "' : OPEN(PRIMARY, 5, 3, ASYNCHRONOUS, 5) ";
    std::size_t opens = 0;
    for (auto at = log.find(opened); at != std::string::npos; at = log.find(opened, at + 1)) ++opens;
    EXPECT_EQ(opens, 3u) << log;
}

}  // namespace
