/*
 * Drives the channel commands through the dispatcher's request texts and checks each reply byte
 * for byte, then what the communication server lists and what the settings file stores. Before
 * each test the fixture adds two channels straight on the server, so ids 0 and 1 are taken and the
 * next added channel gets 2. The tests cover adding, configuring, sending and removing, how open
 * and close turn the server's errors into replies, the stored list of open channels after each
 * open, close and remove, and how long a close takes to answer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "ApiTestSupport.h"

namespace {

using namespace tarvel::test;
using Clock = std::chrono::steady_clock;

// Replies to id 1, as request() builds it by default; the second is the server's error for an id
// it does not hold.
const std::string kInternal = errorReply(-32603, "Internal error");
const std::string kNoSuchChannel = errorReply(-32050, "CommunicationServer, Channel id does not exist");

json description(int id, const std::string& port, bool open) {
    return {{"channelId", id}, {"channelInfo", {{"port", port}}}, {"channelType", "HartModem"}, {"isOpen", open}};
}

/// Channel 0 on port "p0" is closed, channel 1 on "p1" open.
class ChannelCommandsTest : public ApiTest {
protected:
    // The channels are added and opened on the server itself, which stores nothing; the stored
    // list is written only once a command through the dispatcher opens, closes or removes a
    // channel, as the tests below show.
    void SetUp() override {
        addChannel(0, "p0");
        addChannel(1, "p1", true);
    }
    // The server's own list, read without the dispatcher, to see the state the commands left.
    json listed() { return json::parse(server->getChannels()).at("value"); }
};

// The steps share one dispatcher, so each sees what the earlier ones changed. getChannels ignores
// its params. The add gets id 2 because 0 and 1 are held. A port that is not a text, or an unknown
// channel type, is Invalid params, while a held id or a held port gets the server's own code. The
// final remove takes channel 2 away again.
TEST_F(ChannelCommandsTest, AddConfigureSendRemove) {
    const json add = {{"channelType", "HartModem"}, {"channelInfo", {{"port", "p2"}}}};
    runInOrder({
        {"list", request("getChannels", json{{"ignored", true}}),
         resultReply(json{{"value", {description(0, "p0", false), description(1, "p1", true)}}}.dump())},
        {"add", request("addChannel", add), resultReply(R"({"value":2})")},
        {"add without params", request("addChannel"), kInvalidParams},
        {"add a settings value the channel refuses", request("addChannel", json{{"channelType", "HartModem"}, {"channelInfo", {{"port", 2}}}}),
         kInvalidParams},
        {"add a type without a name", request("addChannel", json{{"channelType", "Modem"}, {"channelInfo", {{"port", "p3"}}}}),
         kInvalidParams},
        {"add a held id", request("addChannel", json::parse(addChannelParams("p3", 0))),
         errorReply(-32051, "CommunicationServer, Channel id already exists")},
        {"add a held port", request("addChannel", json::parse(addChannelParams("p1", 3))),
         errorReply(-32060, "CommunicationServer, Resource in use")},
        {"configure", request("configureChannel", json{{"channelId", 0}, {"channelInfo", {{"port", "p0"}}}}), kNullReply},
        {"configure an open channel", request("configureChannel", json{{"channelId", 1}, {"channelInfo", {{"port", "p1"}}}}),
         errorReply(-32058, "CommunicationServer, Channel is open")},
        {"configure refused settings", request("configureChannel", json{{"channelId", 0}, {"channelInfo", {{"port", 0}}}}),
         kInvalidParams},
        {"configure an unknown channel", request("configureChannel", json{{"channelId", 7}, {"channelInfo", {{"port", "p7"}}}}),
         kNoSuchChannel},
        {"configure without params", request("configureChannel"), kInvalidParams},
        {"send", request("send", json{{"channelId", 1}, {"protocolData", {{"command", 0}, {"data", "\xc3\xbc"}}}}),
         resultReply("{\"channelId\":1,\"protocolData\":{\"command\":0,\"data\":\"\xc3\xbc\"}}")},
        {"send on a closed channel", request("send", json{{"channelId", 0}, {"protocolData", {{"command", 0}}}}),
         errorReply(-32059, "CommunicationServer, Channel is closed")},
        {"send on an unknown channel", request("send", json{{"channelId", 7}, {"protocolData", {{"command", 0}}}}), kNoSuchChannel},
        {"send a request the channel refuses", request("send", json{{"channelId", 1}, {"protocolData", {{"action", "bogus"}}}}),
         kInvalidParams},
        {"send without params", request("send"), kInvalidParams},
        {"send that the channel drops", request("send", json{{"channelId", 1}, {"protocolData", {{"action", "drop"}}}}), kInternal},
        {"remove", request("removeChannel", json{{"channelId", 2}}), kNullReply},
        {"remove again", request("removeChannel", json{{"channelId", 2}}), kNoSuchChannel},
        {"remove without params", request("removeChannel"), kInvalidParams},
        {"remove with a text id", request("removeChannel", json{{"channelId", "2"}}), kInvalidParams},
    });
    // Only the fixture's two channels are left, in their first states: no failed step changed
    // them.
    EXPECT_EQ(listed(), json({description(0, "p0", false), description(1, "p1", true)}));
    // The send the channel drops surfaces in the dispatcher as a broken promise, which is logged
    // once and answered as an internal error.
    EXPECT_EQ(log.count("error CommandManager::Run(), internal error: std::future_error: Broken promise"), 1u);
}

// Channels 5 and 6 are set to fail their open through openError. The server's error for 6 is its
// Invalid params, which the reply hides as an internal error, just as it does for missing params
// or a text id on open and close.
TEST_F(ChannelCommandsTest, OpenAndCloseTurnTheServersInvalidParamsIntoAnInternalError) {
    ASSERT_EQ(server->addChannel(json{{"channelType", "HartModem"}, {"channelId", 5}, {"channelInfo", {{"port", "p5"}, {"openError", 6}}}}.dump()),
              R"({"value":5})");
    ASSERT_EQ(server->addChannel(json{{"channelType", "HartModem"}, {"channelId", 6}, {"channelInfo", {{"port", "p6"}, {"openError", 12}}}}.dump()),
              R"({"value":6})");
    runInOrder({
        {"open without params", request("openChannel"), kInternal},
        {"open with a text id", request("openChannel", json{{"channelId", "0"}}), kInternal},
        {"open an unknown channel", request("openChannel", json{{"channelId", 7}}), kNoSuchChannel},
        {"open that fails", request("openChannel", json{{"channelId", 5}}), errorReply(-32055, "CommunicationServer, Open channel error")},
        {"open that fails with 12", request("openChannel", json{{"channelId", 6}}), kInternal},
        {"close without params", request("closeChannel"), kInternal},
        {"close an unknown channel", request("closeChannel", json{{"channelId", 7}}), kNoSuchChannel},
    });
    // Four steps met the server's Invalid params (12 in the log): both opens with bad params, the
    // open that fails with 12, and the close without params.
    EXPECT_EQ(log.count("error CommandManager::errorResponse(), internal error: CommunicationServer 12, Invalid params"), 4u);
    EXPECT_EQ(storedChannels(), json::object());  // nothing was stored: the section is still absent
}

// Every open or close through the dispatcher rewrites the stored list with each channel open at
// that moment, channel 1 included, which was opened on the server; opening an open channel or
// closing a closed one still replies null.
TEST_F(ChannelCommandsTest, OpenAndCloseStoreTheOpenChannels) {
    EXPECT_EQ(call("openChannel", json{{"channelId", 0}}), kNullReply);
    EXPECT_EQ(storedChannels(), json({description(0, "p0", true), description(1, "p1", true)}));
    EXPECT_EQ(call("closeChannel", json{{"channelId", 1}}), kNullReply);
    EXPECT_EQ(storedChannels(), json({description(0, "p0", true)}));
    EXPECT_EQ(call("openChannel", json{{"channelId", 0}}), kNullReply);  // open already
    EXPECT_EQ(call("closeChannel", json{{"channelId", 0}}), kNullReply);
    // With no channel open, the stored list is an empty array, unlike the absent section of a
    // store that never happened.
    EXPECT_EQ(storedChannels(), json::array());
    EXPECT_EQ(call("closeChannel", json{{"channelId", 0}}), kNullReply);  // closed already
    EXPECT_EQ(listed(), json({description(0, "p0", false), description(1, "p1", false)}));
}

// A removed channel must not come back at the next start: the stored list loses it at once.
TEST_F(ChannelCommandsTest, RemoveStoresTheOpenChannels) {
    EXPECT_EQ(call("openChannel", json{{"channelId", 0}}), kNullReply);
    EXPECT_EQ(storedChannels(), json({description(0, "p0", true), description(1, "p1", true)}));
    EXPECT_EQ(call("removeChannel", json{{"channelId", 1}}), kNullReply);
    EXPECT_EQ(storedChannels(), json({description(0, "p0", true)}));
    // A remove that fails stores nothing.
    settings->writeSection(tarvel::communication_server::channelsSection, "\"as it was\"");
    EXPECT_EQ(call("removeChannel", json{{"channelId", 1}}), kNoSuchChannel);
    EXPECT_EQ(call("removeChannel", json{{"channelId", "1"}}), kInvalidParams);
    // The marker written before the two failed removes is still there, so neither of them rewrote
    // the section.
    EXPECT_EQ(storedChannels(), "as it was");
    EXPECT_EQ(call("removeChannel", json{{"channelId", 0}}), kNullReply);
    // Removing the last open channel stores an empty array.
    EXPECT_EQ(storedChannels(), json::array());
}

// The settings file is made unparseable, so every store fails. Each command still replies null,
// the channel logger records one error per command, and the file keeps its text.
TEST_F(ChannelCommandsTest, AStoreThatFailsChangesNothingInTheReply) {
    writeText(settingsFile, "not JSON");
    EXPECT_EQ(call("openChannel", json{{"channelId", 0}}), kNullReply);
    EXPECT_EQ(call("closeChannel", json{{"channelId", 1}}), kNullReply);
    EXPECT_EQ(call("removeChannel", json{{"channelId", 1}}), kNullReply);
    EXPECT_EQ(commLog.count("error Store channels error: SettingsManager, Json processing error; file '" +
                            settingsFile.string() + "'"),
              3u);
    EXPECT_EQ(readText(settingsFile), "not JSON");
    // The commands took effect on the server all the same: channel 0 is open, and channel 1 is
    // gone after it was closed and removed.
    EXPECT_EQ(listed(), json({description(0, "p0", true)}));
}

// Runs the close on another thread and polls the server's list to see when the channel really
// closes. The reply must come at least 210 ms after the start and at least 150 ms after the close
// was seen.
TEST_F(ChannelCommandsTest, CloseAnswersNoSoonerThan210MillisecondsAfterTheClose) {
    const auto start = Clock::now();
    auto reply = std::async(std::launch::async, [this] { return call("closeChannel", json{{"channelId", 1}}); });
    // Watch for the close itself: the pause must follow it, not come before it.
    while (listed().at(1).at("isOpen") == true) {
        ASSERT_LT(Clock::now() - start, std::chrono::seconds(30)) << "the channel never closed";
    }
    const auto closed = Clock::now();
    EXPECT_EQ(reply.get(), kNullReply);
    const auto answered = Clock::now();
    EXPECT_GE(answered - start, std::chrono::milliseconds(210));
    // The close is seen a little after it happened; the margin keeps that out of the check.
    EXPECT_GE(answered - closed, std::chrono::milliseconds(150));
}

}  // namespace
