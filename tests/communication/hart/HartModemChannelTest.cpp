// The HART modem channel through the communication server's text requests: a request reaches
// the simulated instrument and its answer comes back; refusals, the settings line, descriptions,
// requests left over at a close or a remove, another port by configure, and the stored channels.

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChannelFixture.h"
#include "platform/ThreadPriority.h"
#include "settings/SettingsManager.h"
#include "support/TempDir.h"

namespace tarvel::test {
namespace {

/// Whether `expected` appear in `lines` in this order (other lines between them).
bool inOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
    auto at = lines.begin();
    for (const auto& line : expected) {
        at = std::find(at, lines.end(), line);
        if (at == lines.end()) return false;
        ++at;
    }
    return true;
}

std::vector<int> requestedCommands(const std::vector<Device::Frame>& frames) {
    std::vector<int> commands;
    for (const auto& frame : frames) {
        if (frame.kind == Device::Kind::REQUEST) commands.push_back(frame.command());
    }
    return commands;
}

/// The threads of this process that run at a real-time policy.
std::size_t realTimeThreads() {
    std::size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const int policy = ::sched_getscheduler(std::stoi(task.path().filename().string()));
        count += policy == SCHED_FIFO || policy == SCHED_RR ? 1 : 0;
    }
    return count;
}

TEST_F(ChannelTest, AChannelsThreadRunsAheadOfOrdinaryThreadsWhereTheSystemAllows) {
    bool allowed = false;
    std::thread([&allowed] { allowed = tarvel::platform::raiseTimingPriority(); }).join();
    if (!allowed) GTEST_SKIP() << "this process may not raise a thread's priority";
    const auto before = realTimeThreads();
    const int id = addChannel(channelInfo("/nonexistent/ttyHART"));
    channels();  // runs on the channel's thread behind what its making posted there
    EXPECT_EQ(realTimeThreads(), before + 1);
    EXPECT_EQ(remove(id).value, kNullValue);
    EXPECT_EQ(realTimeThreads(), before);
}

TEST_F(ChannelTest, ACommandZeroRequestReachesTheInstrumentAndItsAnswerComesBack) {
    Device::Behaviour behaviour;
    behaviour.replies[0].deviceStatus = 0x40;
    behaviour.replies[0].data = Device::Bytes{0xFE, 0x26, 0x13, 5, 5, 1, 3, 0x10, 0x00};
    Modem modem(behaviour);
    const auto port = modem.path();

    EXPECT_EQ(add(channelInfo(port)).value, R"({"value":0})");
    EXPECT_EQ(open(0).value, kNullValue);
    const auto answer = send(0, {{"address", {0}}, {"command", 0}});
    ASSERT_FALSE(answer.error) << answer.error.message();
    EXPECT_EQ(answer.value, answerText(0, 0, {0, 0x40, 0xFE, 0x26, 0x13, 5, 5, 1, 3, 0x10, 0x00}));
    const auto frames = modem.device.frames();
    EXPECT_EQ(requestedCommands(frames), std::vector<int>{0});
    EXPECT_TRUE(frames.front().primaryMaster());

    EXPECT_EQ(close(0).value, kNullValue);
    EXPECT_EQ(remove(0).value, kNullValue);
    EXPECT_EQ(channels(), json::array());
    EXPECT_TRUE(inOrder(hartLog.lines(), {
                                             "trace Add HartModemChannel '" + port + "'",
                                             settingsLine(port, "OPEN"),
                                             "trace Channel '" + port + "' has been opened",
                                             settingsLine(port, "CLOSE"),
                                             "trace Channel '" + port + "' has been closed",
                                             "trace Delete HartModemChannel '" + port + "'",
                                         }));
}

TEST_F(ChannelTest, RefusedRequestsCarryTheirCodes) {
    Modem refused;
    Modem served;
    const int missing = addChannel(channelInfo("/nonexistent/ttyHART"));
    const int oneAndAHalf = addChannel(channelInfo(refused.path(), {{"serialPortSettings", {{"stopBits", "one_point_five"}}}}));
    const int opened = addChannel(channelInfo(served.path()));
    ASSERT_EQ(open(opened).value, kNullValue);

    struct Case {
        const char* name;
        Answer answer;
        std::error_code expected;
    };
    const Case cases[] = {
        {"open a port that does not exist", open(missing), code(CommunicationServerError::OPEN_CHANNEL_ERROR)},
        {"open with one and a half stop bits", open(oneAndAHalf),
         code(CommunicationServerError::SETTINGS_NOT_APPLIED)},
        {"configure an open channel", configure(opened, channelInfo(served.path(), {{"retries", 1}})),
         code(CommunicationServerError::CHANNEL_IS_OPEN)},
        {"send on a closed channel", send(missing, {{"command", 0}}), code(CommunicationServerError::CHANNEL_IS_CLOSED)},
        {"send a two-byte address, even on a closed channel", send(missing, {{"address", {1, 2}}}),
         code(CommunicationServerError::INVALID_PARAMS)},
        {"send with a text for a command", send(opened, {{"command", "0"}}), code(CommunicationServerError::INVALID_PARAMS)},
        {"configure refused settings, even on an open channel", configure(opened, channelInfo(served.path(), {{"retries", 4}})),
         code(CommunicationServerError::INVALID_PARAMS)},
        {"add without a port name", add({{"serialPortSettings", {{"baudRate", 1200}}}}),
         code(CommunicationServerError::INVALID_PARAMS)},
        {"send to no channel", send(7, {{"command", 0}}), code(CommunicationServerError::CHANNEL_ID_NOT_FOUND)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.answer.error, c.expected) << c.answer.value;
        EXPECT_TRUE(c.answer.value.empty());
    }

    // Neither refused open left its channel open; a later open tries again.
    for (const auto& channel : channels()) {
        EXPECT_EQ(channel.at("isOpen"), channel.at("channelId") == opened) << channel.dump();
    }
    EXPECT_EQ(configure(oneAndAHalf, channelInfo(refused.path())).value, kNullValue);
    EXPECT_EQ(open(oneAndAHalf).value, kNullValue);
    EXPECT_EQ(send(oneAndAHalf, {{"command", 0}}).value, answerText(oneAndAHalf, 0, identityData()));
    // The refused configure changed nothing.
    EXPECT_EQ(channels().at(2).at("channelInfo").at("retries"), 3);
}

TEST_F(ChannelTest, OpenAndCloseTwiceAnswerAlikeAndActOnce) {
    Modem modem;
    const auto port = modem.path();
    const int id = addChannel(channelInfo(port));
    EXPECT_EQ(close(id).value, kNullValue);
    EXPECT_EQ(open(id).value, kNullValue);
    EXPECT_EQ(open(id).value, kNullValue);
    EXPECT_EQ(send(id, {{"command", 0}}).value, answerText(id, 0, identityData()));
    EXPECT_EQ(close(id).value, kNullValue);
    EXPECT_EQ(close(id).value, kNullValue);

    EXPECT_EQ(hartCount(settingsLine(port, "OPEN")), 1u);
    EXPECT_EQ(hartCount(settingsLine(port, "CLOSE")), 1u);
    EXPECT_EQ(hartCount("trace open '" + port + "': channel is already open"), 1u);
    EXPECT_EQ(hartCount("trace close '" + port + "': channel is already closed"), 2u);
}

TEST_F(ChannelTest, TheSettingsLineNamesEveryHartSetting) {
    struct Case {
        const char* name;
        json more;
        const char* values;
    };
    const Case cases[] = {
        {"defaults of a primary master", json::object(), "PRIMARY, 5, 3, ASYNCHRONOUS, 5"},
        {"every field changed",
         {{"masterAddress", 0}, {"preambles", 7}, {"retries", 0}, {"physicalLayerType", 1}, {"maxDribbleBytes", 2}},
         "SECONDARY, 7, 0, SYNCHRONOUS, 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Modem modem;
        const int id = addChannel(channelInfo(modem.path(), c.more));
        EXPECT_EQ(open(id).value, kNullValue);
        EXPECT_EQ(close(id).value, kNullValue);
        EXPECT_EQ(hartCount(settingsLine(modem.path(), "OPEN", c.values)), 1u);
        EXPECT_EQ(hartCount(settingsLine(modem.path(), "CLOSE", c.values)), 1u);
        EXPECT_EQ(remove(id).value, kNullValue);
    }
}

TEST_F(ChannelTest, ADescriptionGivenBackToAddMakesTheSameChannel) {
    Modem modem;
    const json info = {
        {"serialPortSettings",
         {{"name", modem.path()}, {"baudRate", 9600}, {"byteSize", 8}, {"stopBits", "two"}, {"parity", "even"},
          {"flowControl", "none"}}},
        {"masterAddress", 0},
        {"preambles", 9},
        {"retries", 1},
        {"physicalLayerType", 1},
        {"maxDribbleBytes", 0},
    };
    const int id = addChannel(info, 4);
    const json description = {{"channelId", 4}, {"channelInfo", info}, {"channelType", "HartModem"}, {"isOpen", false}};
    ASSERT_EQ(channels(), json::array({description}));

    EXPECT_EQ(remove(id).value, kNullValue);
    EXPECT_EQ(await(server->addChannelAsync(description.dump())).value, R"({"value":4})");
    EXPECT_EQ(channels(), json::array({description}));
    EXPECT_EQ(open(id).value, kNullValue);
    auto opened = description;
    opened["isOpen"] = true;
    EXPECT_EQ(channels(), json::array({opened}));
}

/// A channel open on a device that never answers command 1, with that request out and two more
/// (commands 0 and 2) queued behind it: the first attempt is awaited for RT1, the last gives up
/// after four times that.
class BusyChannelTest : public ChannelTest {
protected:
    void SetUp() override {
        id = addChannel(channelInfo(port));
        ASSERT_EQ(open(id).value, kNullValue);
        served = sendAsync(id, {{"command", 1}});
        ASSERT_TRUE(modem.device.waitForRequests(1));
        first = sendAsync(id, {{"command", 0}});
        second = sendAsync(id, {{"command", 2}});
    }
    static Device::Behaviour silentOnCommandOne() {
        Device::Behaviour behaviour;
        behaviour.replies[1] = Device::Answer::SILENT;
        return behaviour;
    }

    Modem modem{silentOnCommandOne()};
    const std::string port = modem.path();
    int id = -1;
    std::future<comm::TaskResult> served;
    std::future<comm::TaskResult> first;
    std::future<comm::TaskResult> second;
};

TEST_F(BusyChannelTest, CloseFailsTheRequestBeingServedAndKeepsTheQueuedOnesForTheNextOpen) {
    EXPECT_EQ(close(id).value, kNullValue);
    EXPECT_EQ(await(std::move(served)).error, code(CommunicationServerError::COMM_ERROR));
    EXPECT_FALSE(ready(first));
    EXPECT_FALSE(ready(second));
    const auto beforeOpen = modem.device.frames().size();

    EXPECT_EQ(open(id).value, kNullValue);
    EXPECT_EQ(await(std::move(first)).value, answerText(id, 0, identityData()));
    EXPECT_EQ(await(std::move(second)).value, answerText(id, 2, {0, 0}));
    const auto frames = modem.device.frames();
    EXPECT_EQ(requestedCommands({frames.begin() + static_cast<long>(beforeOpen), frames.end()}), (std::vector<int>{0, 2}));
}

// The server stops or reloads: nothing that waits in the channel may hold it up.
// The exchange on the line, the queued sends and the later ones are told that the server is not
// ready: their channel is still there.
TEST_F(BusyChannelTest, StoppedSendsAreAllAnsweredAsNotReady) {
    server->stopSends();
    EXPECT_EQ(await(std::move(served)).error, comm::ChannelBase::sendsStoppedError());
    EXPECT_EQ(await(std::move(first)).error, comm::ChannelBase::sendsStoppedError());
    EXPECT_EQ(await(std::move(second)).error, comm::ChannelBase::sendsStoppedError());
    EXPECT_EQ(send(id, {{"command", 0}}).error, comm::ChannelBase::sendsStoppedError());
    EXPECT_EQ(channels().at(0).at("isOpen"), true);  // and so it stays in the stored list
    EXPECT_EQ(modem.device.frames().size(), 1u);    // nothing more went out
}

// The server goes (the end of a pass) with the work pending: what is still pending then is told
// that the server is not ready; only a removal says that the channel does not exist. (On a busy
// machine the queued sends may have had their turn, after the first attempt of the one on the
// line, before the end came.)
TEST_F(BusyChannelTest, TheServersEndAnswersTheWorkPendingAsNotReady) {
    within([this] { server.reset(); });
    EXPECT_EQ(await(std::move(served)).error, comm::ChannelBase::sendsStoppedError());
    for (auto* queued : {&first, &second}) {
        const auto error = await(std::move(*queued)).error;
        EXPECT_TRUE(!error || error == comm::ChannelBase::sendsStoppedError()) << error.category().name() << " " << error.value();
    }
}

TEST_F(BusyChannelTest, SendsLeftWaitingOnAClosedChannelAreAnsweredOnceSendsStop) {
    EXPECT_EQ(close(id).value, kNullValue);
    EXPECT_EQ(await(std::move(served)).error, code(CommunicationServerError::COMM_ERROR));
    EXPECT_FALSE(ready(first));
    server->stopSends();
    // Without the stop they would wait for the next open, or 30 s.
    EXPECT_EQ(await(std::move(first)).error, comm::ChannelBase::sendsStoppedError());
    EXPECT_EQ(await(std::move(second)).error, comm::ChannelBase::sendsStoppedError());
}

TEST_F(BusyChannelTest, RemovingWithWorkPendingEndsTheExchangeWith4AndTheQueuedWith1) {
    EXPECT_EQ(remove(id).value, kNullValue);
    EXPECT_EQ(await(std::move(served)).error, code(CommunicationServerError::COMM_ERROR));
    EXPECT_EQ(await(std::move(first)).error, code(CommunicationServerError::CHANNEL_ID_NOT_FOUND));
    EXPECT_EQ(await(std::move(second)).error, code(CommunicationServerError::CHANNEL_ID_NOT_FOUND));
    // The line comes after the clean-up, and nothing of the channel after the line.
    const auto lines = hartLog.lines();
    const auto deleted = std::find(lines.begin(), lines.end(), "trace Delete HartModemChannel '" + port + "'");
    ASSERT_NE(deleted, lines.end());
    EXPECT_EQ(std::count_if(deleted + 1, lines.end(), [&](const auto& l) { return l.find(port) != std::string::npos; }), 0);
    EXPECT_EQ(channels(), json::array());
}

// The channel's name and resource stay with the port it was made for; the exclusive open keeps
// two channels off one modem all the same.
TEST_F(ChannelTest, ConfigureToAnotherPortOpensThatPortWhoseSecondOpenerIsRefused) {
    Modem made;
    Modem moved;
    const int id = addChannel(channelInfo(made.path(), {{"preambles", 7}, {"serialPortSettings", {{"baudRate", 9600}}}}));
    EXPECT_EQ(configure(id, channelInfo(moved.path(), {{"retries", 1}})).value, kNullValue);
    // Every field left out is back at its default.
    EXPECT_EQ(channels().at(0).at("channelInfo"),
              (json{{"serialPortSettings",
                     {{"name", moved.path()}, {"baudRate", 1200}, {"byteSize", 8}, {"stopBits", "one"}, {"parity", "odd"},
                      {"flowControl", "rts_cts"}}},
                    {"masterAddress", 1},
                    {"preambles", 5},
                    {"retries", 1},
                    {"physicalLayerType", 0},
                    {"maxDribbleBytes", 5}}));

    EXPECT_EQ(open(id).value, kNullValue);
    EXPECT_EQ(send(id, {{"command", 0}}).value, answerText(id, 0, identityData()));
    EXPECT_EQ(moved.device.frames().size(), 2u);
    EXPECT_TRUE(made.device.frames().empty());
    EXPECT_EQ(hartCount(settingsLine(moved.path(), "OPEN", "PRIMARY, 5, 1, ASYNCHRONOUS, 5")), 1u);

    EXPECT_EQ(add(channelInfo(made.path())).error, code(CommunicationServerError::RESOURCE_IN_USE));
    const int second = addChannel(channelInfo(moved.path()));
    EXPECT_EQ(open(second).error, code(CommunicationServerError::OPEN_CHANNEL_ERROR));
    EXPECT_EQ(close(id).value, kNullValue);
    EXPECT_EQ(open(second).value, kNullValue);
    EXPECT_EQ(send(second, {{"command", 0}}).value, answerText(second, 0, identityData()));
}

TEST_F(ChannelTest, OpenChannelsAreStoredAndComeBackOpenWhenTheServerIsMadeAgain) {
    TempDir dir;
    const auto settings = settings_manager::SettingsManager::create(dir / "settings.json");
    within([&] { server = comm::CommunicationServer::create(settings); });
    Modem modems[3];
    for (int id = 0; id < 3; ++id) ASSERT_EQ(addChannel(channelInfo(modems[id].path(), {{"retries", id}})), id);
    ASSERT_EQ(open(0).value, kNullValue);
    ASSERT_EQ(open(2).value, kNullValue);
    auto listed = channels();
    comm::CommunicationServer::storeChannels(server, settings);

    const auto stored = json::parse(settings->readSection(comm::channelsSection));
    EXPECT_EQ(stored, (json{listed.at(0), listed.at(2)}));

    within([&] {
        server.reset();
        server = comm::CommunicationServer::create(settings);
    });
    EXPECT_EQ(channels(), (json{listed.at(0), listed.at(2)}));
    EXPECT_EQ(send(2, {{"command", 0}}).value, answerText(2, 0, identityData()));
    EXPECT_EQ(send(1, {{"command", 0}}).error, code(CommunicationServerError::CHANNEL_ID_NOT_FOUND));
}

}  // namespace
}  // namespace tarvel::test
