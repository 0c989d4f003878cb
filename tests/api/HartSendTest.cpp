// "send" end to end in this process: the text of a JSON-RPC request through CommandManager::Run
// to a HART modem channel on a pseudo-terminal, to the simulated instrument at its far end, and
// the answer back as the reply's text.

#include <gtest/gtest.h>

#include <string>

#include "ApiTestSupport.h"
#include "support/FakeFieldDevice.h"
#include "support/PseudoTerminal.h"

namespace {

using namespace tarvel::test;

class HartSendTest : public ApiTest {
protected:
    void SetUp() override {
        FakeFieldDevice::Behaviour behaviour;
        behaviour.replies[0].deviceStatus = 0x40;
        behaviour.replies[0].data = FakeFieldDevice::Bytes{0xFE, 0x26, 0x13, 5};
        behaviour.replies[1] = FakeFieldDevice::Answer::SILENT;
        device.setBehaviour(behaviour);
    }
    json sendParams(const json& request) const { return {{"channelId", 0}, {"protocolData", request}}; }

    // The data link logs every byte at trace level; only its frames are kept here.
    LogCapture hartLog{tarvel::zef_server::loggers::hartDriver(), spdlog::level::info};
    PseudoTerminal pty;
    FakeFieldDevice device{pty.master()};
};

TEST_F(HartSendTest, ARequestReachesTheInstrumentAndItsAnswerIsTheReply) {
    const json info = {{"serialPortSettings", {{"name", pty.path()}}}, {"masterAddress", 1}};
    EXPECT_EQ(call("addChannel", json{{"channelType", "HartModem"}, {"channelInfo", info}}), resultReply(R"({"value":0})"));
    EXPECT_EQ(call("openChannel", json{{"channelId", 0}}), kNullReply);
    ASSERT_EQ(storedChannels().size(), 1u);
    EXPECT_EQ(storedChannels().at(0).at("channelInfo").at("serialPortSettings").at("name"), pty.path());

    EXPECT_EQ(call("send", sendParams({{"command", 0}})),
              resultReply(R"({"channelId":0,"protocolData":{"address":[0],"burstMode":0,"command":0,)"
                          R"("data":[0,64,254,38,19,5],"expansion":[],"masterAddress":1}})"));
    EXPECT_EQ(call("send", sendParams({{"address", {1, 2}}})), kInvalidParams);
    // Never answered: four attempts, each waiting RT1.
    EXPECT_EQ(call("send", sendParams({{"command", 1}})), errorReply(-32054, "CommunicationServer, CommFail"));

    EXPECT_EQ(call("closeChannel", json{{"channelId", 0}}), kNullReply);
    EXPECT_EQ(storedChannels(), json::array());
    EXPECT_EQ(call("send", sendParams({{"command", 0}})), errorReply(-32059, "CommunicationServer, Channel is closed"));
    EXPECT_EQ(call("removeChannel", json{{"channelId", 0}}), kNullReply);

    int requests = 0;
    for (const auto& frame : device.frames()) requests += frame.kind == FakeFieldDevice::Kind::REQUEST ? 1 : 0;
    EXPECT_EQ(requests, 5);
}

}  // namespace
