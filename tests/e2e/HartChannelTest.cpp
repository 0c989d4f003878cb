// The whole system with a HART modem: the built zefserver, a pseudo-terminal as its serial port
// with the simulated instrument at the far end, reached with curl as the browser application
// reaches it. The open channel is stored, so it comes back after a reload and a restart; sends
// left waiting on a channel do not hold a reload up, and learn that the server was not ready.

#include <signal.h>
#include <sys/wait.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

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
    /// Starts the server with the arguments, then adds and opens channel 0 on the terminal; the
    /// server's port, or 0 (with a failure).
    int startWithOpenChannel(std::unique_ptr<tarvel::test::ServerProcess>& server, std::vector<std::string> arguments = {}) {
        server = start(std::move(arguments));
        const int at = port(*server);
        if (at <= 0) {
            ADD_FAILURE() << server->text();
            return 0;
        }
        const json info = {{"serialPortSettings", {{"name", pty.path()}}}, {"masterAddress", 1}};
        EXPECT_EQ(call(at, "addChannel", {{"channelType", "HartModem"}, {"channelInfo", info}})["result"],
                  (json{{"value", 0}}));
        EXPECT_EQ(call(at, "openChannel", {{"channelId", 0}}), nullReply);
        return at;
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
    const json notReady = {{"code", -32022}, {"message", "ZefServer, The server is not ready"}};
};

TEST_F(HartModemServing, AStoredChannelAnswersCommandZeroAgainAfterAReloadAndARestart) {
    std::unique_ptr<tarvel::test::ServerProcess> server;
    const int first = startWithOpenChannel(server);
    ASSERT_GT(first, 0);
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

// A stored channel whose port has gone while the server was down (a modem unplugged, a device's
// link removed) is told at the start on the console, not only in the log, with its port and
// the reason; once the user closes and removes it, the next start restores nothing.
TEST_F(HartModemServing, AStoredChannelWhosePortHasGoneIsToldOnTheConsoleWithItsPort) {
    const auto gone = (dir / "ttyGone").string();
    const json stored = {{"channelId", 3},
                         {"channelInfo", {{"serialPortSettings", {{"name", gone}}}, {"masterAddress", 1}}},
                         {"channelType", "HartModem"},
                         {"isOpen", true}};
    std::filesystem::create_directories(data);
    std::ofstream(data / "settings.json")
        << json{{"ZefServer", {{"CommunicationServer", {{"Channels", json::array({stored})}}}}}}.dump();

    auto server = start();
    const int at = port(*server);
    ASSERT_GT(at, 0) << server->text();
    const std::string told = "Restore channel error: channel 3 on port '" + gone +
                             "': CommunicationServer, Open channel error; added, closed; the next start tries it "
                             "again unless it is closed or removed (the HART log tells why)\n";
    EXPECT_NE(server->text().find(told), std::string::npos) << server->text();
    EXPECT_NE(serverLog().find("] " + told), std::string::npos) << serverLog();
    EXPECT_NE(hartLog().find(gone + ": No such file or directory"), std::string::npos) << hartLog();
    EXPECT_EQ(call(at, "closeChannel", {{"channelId", 3}}), nullReply);
    EXPECT_EQ(call(at, "removeChannel", {{"channelId", 3}}), nullReply);
    terminate(*server, at);

    server = start();
    const int again = port(*server);
    ASSERT_GT(again, 0) << server->text();
    EXPECT_EQ(call(again, "getChannels")["result"]["value"], json::array());
    terminate(*server, again);
    EXPECT_EQ(server->text().find("Restore channel error"), std::string::npos) << server->text();
}

// A closed terminal (SIGHUP) stops the server as Ctrl+C does: the channels are closed, so the
// port gets back the line settings it had before the channel opened it.
TEST_F(HartModemServing, AHangUpClosesTheChannelsAndThePortGetsItsSettingsBack) {
    termios before{};
    ASSERT_EQ(::tcgetattr(pty.slave(), &before), 0);
    std::unique_ptr<tarvel::test::ServerProcess> server;
    ASSERT_GT(startWithOpenChannel(server, {"-srvLogSinks=file_screen"}), 0);
    termios open{};
    ASSERT_EQ(::tcgetattr(pty.slave(), &open), 0);
    ASSERT_EQ(::cfgetospeed(&open), B1200) << "the channel's settings are not on the port";
    ASSERT_NE(::cfgetospeed(&before), B1200);

    server->signal(SIGHUP);
    const auto status = server->waitForExit();
    ASSERT_TRUE(status && WIFEXITED(*status)) << server->text();
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_NE(server->text().find("] Stopped\n"), std::string::npos) << server->text();
    termios after{};
    ASSERT_EQ(::tcgetattr(pty.slave(), &after), 0);
    EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
    EXPECT_EQ(after.c_cflag, before.c_cflag);
}

// Sends queued on a channel that was then closed wait up to 30 s for its next open; a reload
// answers them at once instead of waiting for them.
TEST_F(HartModemServing, AReloadAnswersTheSendsLeftWaitingOnAClosedChannelAtOnce) {
    FakeFieldDevice::Behaviour silent;
    silent.replies[1] = FakeFieldDevice::Answer::SILENT;  // the first send keeps the others queued
    device.setBehaviour(silent);
    // The communication server's trace shows each request as it reaches its channel.
    std::unique_ptr<tarvel::test::ServerProcess> server;
    const int first = startWithOpenChannel(server, {"-commLogLevel=trace", "-commLogSinks=screen"});
    ASSERT_GT(first, 0);

    std::vector<std::future<json>> sends;
    const auto sendCommandOne = [first] { return call(first, "send", {{"channelId", 0}, {"protocolData", {{"command", 1}}}}); };
    sends.push_back(std::async(std::launch::async, sendCommandOne));
    ASSERT_TRUE(device.waitForRequests(1));
    for (int i = 0; i < 2; ++i) sends.push_back(std::async(std::launch::async, sendCommandOne));
    const auto handedOn = [](const std::string& output) {
        std::size_t count = 0;
        for (auto at = output.find("EXTRACTED task SEND"); at != std::string::npos; at = output.find("EXTRACTED task SEND", at + 1)) {
            ++count;
        }
        return count >= 3;
    };
    ASSERT_TRUE(server->waitForOutput(handedOn)) << server->text();
    EXPECT_EQ(call(first, "closeChannel", {{"channelId", 0}}), nullReply);
    EXPECT_EQ(sends[0].get()["error"]["message"], "CommunicationServer, CommError");  // the one being served

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(call(first, "reload"), nullReply);
    for (std::size_t i = 1; i < sends.size(); ++i) EXPECT_EQ(sends[i].get()["error"], notReady);
    const int second = port(*server, 2);
    ASSERT_GT(second, 0) << server->text();
    // Generous for a busy machine; the queued sends would have held the reload for 30 s.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
    terminate(*server, second);
}

// Sends at work when a reload comes (one on the line, two queued behind it) are told that the
// server is not ready, never that their channel does not exist: it is there before and after.
TEST_F(HartModemServing, SendsAtWorkWhenAReloadComesAreToldTheServerIsNotReady) {
    FakeFieldDevice::Behaviour silent;
    silent.replies[1] = FakeFieldDevice::Answer::SILENT;  // holds the first on the line, the others queued
    device.setBehaviour(silent);
    std::unique_ptr<tarvel::test::ServerProcess> server;
    const int first = startWithOpenChannel(server, {"-commLogLevel=trace", "-commLogSinks=screen"});
    ASSERT_GT(first, 0);

    std::vector<std::future<json>> sends;
    const auto sendCommand = [first](int command) {
        return call(first, "send", {{"channelId", 0}, {"protocolData", {{"command", command}}}});
    };
    sends.push_back(std::async(std::launch::async, sendCommand, 1));
    ASSERT_TRUE(device.waitForRequests(1));
    for (const int command : {0, 2}) sends.push_back(std::async(std::launch::async, sendCommand, command));
    ASSERT_TRUE(server->waitForOutput([](const std::string& output) {
        std::size_t count = 0;
        for (auto at = output.find("EXTRACTED task SEND"); at != std::string::npos; at = output.find("EXTRACTED task SEND", at + 1)) {
            ++count;
        }
        return count >= 3;
    })) << server->text();

    EXPECT_EQ(call(first, "reload"), nullReply);
    for (auto& send : sends) EXPECT_EQ(send.get()["error"], notReady);
    const int second = port(*server, 2);
    ASSERT_GT(second, 0) << server->text();
    const auto listed = call(second, "getChannels")["result"]["value"];
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    EXPECT_EQ(listed[0]["channelId"], 0);
    EXPECT_EQ(listed[0]["isOpen"], true);
    device.setBehaviour({});
    EXPECT_EQ(sendCommandZero(second)["result"]["channelId"], 0);
    terminate(*server, second);
}

}  // namespace
