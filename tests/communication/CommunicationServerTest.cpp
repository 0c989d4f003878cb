/*
 * Exercises the communication server end to end through the tests' channel type. Each test builds
 * JSON params with the ServerTestSupport helpers and passes them to the server's synchronous or
 * Async calls. It then checks the answered value, the error code, a broken promise, or lines
 * captured from the "CommManager" log. Synchronous calls run inside within, so a call that never
 * returns aborts the process instead of hanging. The fixture makes a fresh server whose automatic
 * ids start at 0, so the first add answers {"value":0}.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ServerTestSupport.h"
#include "TestChannel.h"
#include "helpers/SerialPorts.h"
#include "support/ExpectError.h"

namespace {

using namespace tarvel::test;
using comm::CommunicationServerError;

using CommunicationServerTest = ServerTest;

// Each case passes valid JSON of the wrong shape for its call: an array, an object without
// channelId, and a negative id. The call must throw INVALID_PARAMS and log exactly one PARSING
// line naming the task type.
TEST_F(CommunicationServerTest, ParamsThatDoNotParseAreRefusedBeforeTheyAreQueued) {
    const struct {
        const char* params;
        std::function<void(comm::CommunicationServer&, const std::string&)> call;
        const char* line;
    } cases[] = {
        {"[1]", [](auto& s, const auto& p) { s.addChannel(p); }, "error PARSING error task ADD: params = [1]"},
        {"{}", [](auto& s, const auto& p) { s.send(p); }, "error PARSING error task SEND: params = {}"},
        {R"({"channelId":-1})", [](auto& s, const auto& p) { s.removeChannel(p); },
         R"(error PARSING error task REMOVE: params = {"channelId":-1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        // The lambda returns 0 only because within needs a value to hand back.
        within([&] {
            expectSystemError([&] { c.call(*server, c.params); }, code(CommunicationServerError::INVALID_PARAMS));
            return 0;
        });
        EXPECT_EQ(log.count(c.line), 1u);
    }
    // channels() itself goes through the server, so earlier queued work has been handled once it
    // returns; only then does the absence of EXTRACTED lines show anything.
    channels();  // whatever was queued has run by now
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("EXTRACTED"), std::string::npos) << line;
}

// A synchronous call returns the stored result text or throws its error code as a system_error.
// The send's answer is TestChannel's echo, dumped with an indent of 2.
TEST_F(CommunicationServerTest, CallsGiveTheStoredResultTextOrThrowItsError) {
    within([this] {
        EXPECT_EQ(server->addChannel(addParams(portInfo("A"))), R"({"value":0})");
        EXPECT_EQ(server->openChannel(idParams(0)), kNullValue);
        // TestChannel::open skips the openError check when isOpen is already true and just stores
        // null.
        EXPECT_EQ(server->openChannel(idParams(0)), kNullValue);  // open already
        EXPECT_EQ(server->send(sendParams(0, {{"command", 1}})),
                  "{\n  \"channelId\": 0,\n  \"protocolData\": {\n    \"command\": 1\n  }\n}");
        expectSystemError([&] { server->configureChannel(json{{"channelId", 0}, {"channelInfo", portInfo("A")}}.dump()); },
                          code(CommunicationServerError::CHANNEL_IS_OPEN));
        // A "drop" send is destroyed by the channel without a result, so the synchronous call
        // surfaces std::future_error rather than a system_error.
        try {
            server->send(sendParams(0, {{"action", "drop"}}));
            ADD_FAILURE() << "a dropped request answered";
        } catch (const std::future_error& e) {
            EXPECT_EQ(e.code(), std::future_errc::broken_promise);
        }
        EXPECT_EQ(server->closeChannel(idParams(0)), kNullValue);
        EXPECT_EQ(server->closeChannel(idParams(0)), kNullValue);  // closed already
        expectSystemError([&] { server->send(sendParams(0, {{"command", 1}})); },
                          code(CommunicationServerError::CHANNEL_IS_CLOSED));
        EXPECT_EQ(server->removeChannel(idParams(0)), kNullValue);
        return 0;
    });
    EXPECT_EQ(log.count("trace EXTRACTED task ADD"), 1u);
    // Three sends were extracted: the echo, the drop and the one refused as closed, because that
    // refusal is made in the channel after extraction.
    EXPECT_EQ(log.count("trace EXTRACTED task SEND"), 3u);
}

// Errors decided by the channel type come back to the caller: its openError switch, settings
// rejected by its parse, and an unknown action. The settings refusal leaves no PARSING line.
TEST_F(CommunicationServerTest, ChannelsOwnRefusalsReachTheCaller) {
    const auto opener = await(server->addChannelAsync(addParams({{"port", "A"}, {"openError", 6}})));
    ASSERT_EQ(opener.value, R"({"value":0})");
    // The channel stores the openError code, yet the test expects the caller to see
    // OPEN_CHANNEL_ERROR.
    EXPECT_EQ(open(0).error, code(CommunicationServerError::OPEN_CHANNEL_ERROR));
    // The channel type reads its settings and its requests on the server's thread.
    const auto configure = [this](const json& info) {
        return await(server->configureChannelAsync(json{{"channelId", 0}, {"channelInfo", info}}.dump()));
    };
    EXPECT_EQ(configure({{"port", 1}}).error, code(CommunicationServerError::INVALID_PARAMS));
    // Configuring is allowed because the failed open left the channel closed. The new settings
    // replace the old ones whole, so openError is gone and the next open succeeds.
    EXPECT_EQ(configure(portInfo("A")).value, kNullValue);
    EXPECT_EQ(open(0).value, kNullValue);
    EXPECT_EQ(send(0, {{"action", "unknown"}}).error, code(CommunicationServerError::INVALID_PARAMS));
    EXPECT_EQ(channels(), json::parse(R"([{"channelId":0,"channelInfo":{"port":"A"},"channelType":"HartModem","isOpen":true}])"));
    EXPECT_EQ(log.count("error PARSING error task CONFIGURE: params = {\"channelId\":0,\"channelInfo\":{\"port\":1}}"), 0u);
}

// A throw in processTask happens on the server's thread. The server logs a restart, the thrower's
// promise breaks, and the send queued behind it is still served. Two EXTRACTED lines show the
// thrower was not extracted again.
TEST_F(CommunicationServerTest, TaskThatThrowsOnTheServersThreadIsReleasedAndNotRunAgain) {
    ASSERT_FALSE(add("A").error);
    ASSERT_FALSE(open(0).error);
    auto thrower = server->sendAsync(sendParams(0, {{"action", "throwOnAccept"}}));
    auto next = server->sendAsync(sendParams(0, {{"command", 2}}));
    EXPECT_TRUE(await(std::move(thrower)).broken);
    EXPECT_FALSE(await(std::move(next)).error);
    EXPECT_EQ(log.count("critical ASIO server 'CommunicationServer' restarted, exception: accept failed"), 1u);
    EXPECT_EQ(log.count("trace EXTRACTED task SEND"), 2u);
}

// Here the throw happens inside the channel's own loop, so the restart is logged under the
// channel's name, "A", and its next send still gets an answer.
TEST_F(CommunicationServerTest, TaskThatThrowsOnTheChannelsThreadEndsItsWaitAndTheChannelGoesOn) {
    ASSERT_FALSE(add("A").error);
    ASSERT_FALSE(open(0).error);
    EXPECT_TRUE(send(0, {{"action", "throw"}}).broken);
    EXPECT_FALSE(send(0, {{"command", 3}}).error);
    EXPECT_EQ(log.count("critical ASIO server 'A' restarted, exception: send failed"), 1u);
}

// Channels added with ids 3 and then 1 are listed as 1, 3. Each object's keys come out sorted
// because nlohmann::json keeps object keys ordered.
TEST_F(CommunicationServerTest, ChannelListIsSortedByIdWithSortedKeys) {
    EXPECT_EQ(within([this] { return server->getChannels(); }), "{\n  \"value\": []\n}");
    ASSERT_FALSE(add("B", 3).error);
    ASSERT_FALSE(add("A", 1).error);
    ASSERT_FALSE(open(3).error);
    const std::string expected = R"({
  "value": [
    {
      "channelId": 1,
      "channelInfo": {
        "port": "A"
      },
      "channelType": "HartModem",
      "isOpen": false
    },
    {
      "channelId": 3,
      "channelInfo": {
        "port": "B"
      },
      "channelType": "HartModem",
      "isOpen": true
    }
  ]
})";
    EXPECT_EQ(within([this] { return server->getChannels(); }), expected);
}

// A toJson that throws leaves the channel listed by its channelId alone and logs a failure under
// its name. A toJson that returns a non-object makes the whole value null instead.
TEST_F(CommunicationServerTest, ChannelWithoutDescriptionIsListedByItsIdAlone) {
    ASSERT_FALSE(add("A").error);
    ASSERT_FALSE(await(server->addChannelAsync(addParams({{"port", "B"}, {"description", "fails"}}))).error);
    EXPECT_EQ(channels(), json::parse(R"([{"channelId":0,"channelInfo":{"port":"A"},"channelType":"HartModem",
                                           "isOpen":false},{"channelId":1}])"));
    EXPECT_EQ(log.count("error ASIO server 'B' sync request error"), 1u);
    // A description that is no object spoils the whole list.
    ASSERT_FALSE(await(server->addChannelAsync(addParams({{"port", "C"}, {"description", "text"}}))).error);
    EXPECT_EQ(within([this] { return server->getChannels(); }), "{\n  \"value\": null\n}");
    EXPECT_EQ(log.count("error ASIO server 'CommunicationServer' sync request error"), 1u);
}

// serialPortsText gives one object per port with the keys id, info and name, and an empty input
// gives an empty array.
TEST(CommunicationServerPorts, SerialPortListShape) {
    using Ports = std::vector<tarvel::helpers::SerialPortInfo>;
    const Ports two = {{"/dev/ttyUSB0", "FTDI (ttyUSB0)", "USB\\VID_0403&PID_6001&REV_0600"}, {"/dev/ttyS0", "", ""}};
    const std::string expected = R"json({
  "value": [
    {
      "id": "USB\\VID_0403&PID_6001&REV_0600",
      "info": "FTDI (ttyUSB0)",
      "name": "/dev/ttyUSB0"
    },
    {
      "id": "",
      "info": "",
      "name": "/dev/ttyS0"
    }
  ]
})json";
    EXPECT_EQ(comm::serialPortsText({}), "{\n  \"value\": []\n}");
    EXPECT_EQ(comm::serialPortsText(two), expected);
    EXPECT_EQ(comm::CommunicationServer::getSerialPorts(), comm::serialPortsText(tarvel::helpers::enumerateSerialPorts()));
}

// The server is destroyed while one send is held and 100 requests are queued. The held send must
// fail with sendsStoppedError, not the channel's removal code, which TestChannel's destructor
// gives only if stopSends reached it first.
TEST_F(CommunicationServerTest, EveryRequestIsAnsweredWhenTheServerGoes) {
    ASSERT_FALSE(add("A").error);
    ASSERT_FALSE(open(0).error);
    auto held = server->sendAsync(sendParams(0, {{"action", "hold"}}));
    ASSERT_FALSE(send(0, {{"command", -1}}).error);  // answered after the held one reached the channel
    std::vector<std::future<comm::TaskResult>> queued;
    // 50 rounds of a send plus an add make 100 queued requests.
    for (int i = 0; i < 50; ++i) {
        queued.push_back(server->sendAsync(sendParams(0, {{"command", i}})));
        queued.push_back(server->addChannelAsync(addParams(portInfo("P" + std::to_string(i)))));
    }
    within([this] {
        server.reset();
        return 0;
    });
    // The server went, not the channel.
    EXPECT_EQ(await(std::move(held)).error, comm::ChannelBase::sendsStoppedError());
    // Each ends with its answer or broken_promise; none is left waiting.
    for (auto& request : queued) await(std::move(request));
}

// Each channel's end waits for its own thread; they end side by side, not one after the other.
TEST_F(CommunicationServerTest, TheChannelsEndSideBySideWhenTheServerGoes) {
    // The meeting counters are static and shared by all tests, so they are cleared before use.
    TestChannel::resetEndMeeting();
    constexpr int kChannels = 4;
    for (int i = 0; i < kChannels; ++i) {
        json info = portInfo("P" + std::to_string(i));
        // Each channel's end waits up to 2 s for all four ends to have begun.
        info["endTogetherWith"] = kChannels;
        ASSERT_FALSE(await(server->addChannelAsync(addParams(info))).error);
        ASSERT_FALSE(open(i).error);
    }
    within([this] {
        server.reset();
        return 0;
    });
    // All four count only if their ends overlapped. Ended one after another, the first end would
    // time out alone and not be counted.
    EXPECT_EQ(TestChannel::endsThatMetTheOthers(), kChannels);
}

// A stop or reload of the whole server: nothing that waits in a channel holds it up, and no send
// is told that its channel, which is still there, does not exist.
TEST_F(CommunicationServerTest, StoppedSendsAreAnsweredAtOnceAndLaterOnesToo) {
    ASSERT_FALSE(add("A").error);
    ASSERT_FALSE(open(0).error);
    auto held = server->sendAsync(sendParams(0, {{"action", "hold"}}));
    ASSERT_FALSE(send(0, {{"command", -1}}).error);  // answered after the held one reached the channel

    // The stop reaches the channel's thread through a posted handler. The await below sees its
    // effect because it waits for the answer.
    server->stopSends();
    server->stopSends();  // once is enough; a second call changes nothing
    EXPECT_EQ(await(std::move(held)).error, comm::ChannelBase::sendsStoppedError());
    // TestChannel::send checks isOpen before sendsStopped, so an open channel refuses every later
    // send with sendsStoppedError.
    EXPECT_EQ(send(0, {{"command", 1}}).error, comm::ChannelBase::sendsStoppedError());
    EXPECT_EQ(send(5, {{"command", 1}}).error, code(CommunicationServerError::CHANNEL_ID_NOT_FOUND));  // none has 5
    EXPECT_EQ(channels().at(0)["isOpen"], true);
}

}  // namespace
