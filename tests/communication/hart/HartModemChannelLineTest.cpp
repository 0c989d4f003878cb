// The HART modem channel and its line: which modem lines it switches, a modem that vanishes in
// the middle of an exchange, a loop restart after a handler threw, an answer that comes too late
// for its request, and the age limit of a send left waiting on a closed channel or on a line that
// never falls quiet.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChannelFixture.h"
#include "HartTestSupport.h"
#include "ModemLinesBeforeWrite.h"
#include "communication/ChannelTypes.h"
#include "communication/hart/HartTiming.h"
#include "support/TempDir.h"

namespace tarvel::test {
namespace {

using namespace std::chrono_literals;
namespace timing = comm::hart_modem::timing;

TEST_F(ChannelTest, ModemLinesAreSwitchedUnlessASocatLinkHasRtsCtsFlowControl) {
    struct Case {
        const char* name;
        bool socatLink;
        const char* flowControl;
        bool switched;
    };
    const Case cases[] = {
        {"a modem port with rts_cts", false, "rts_cts", true},
        {"a socat link with rts_cts", true, "rts_cts", false},
        {"a socat link without flow control", true, "none", true},
        {"a modem port without flow control", false, "none", true},
    };
    TempDir links;
    int made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto recorded = std::make_shared<RecordingModemLines>();
        HartChannel::useModemLines(recorded);
        Modem modem;
        auto port = modem.path();
        if (c.socatLink) {
            port = (links / ("socat-ttyHART" + std::to_string(made++))).string();
            std::filesystem::create_symlink(modem.path(), port);
        }
        const int id = addChannel(channelInfo(port, {{"serialPortSettings", {{"flowControl", c.flowControl}}}}));
        ASSERT_EQ(open(id).value, kNullValue);
        EXPECT_EQ(send(id, {{"command", 0}}).value, answerText(id, 0, identityData()));
        // Taken when the answer is back: RTS was dropped when the frame had gone out, before
        // the answer was listened for.
        const auto switches = recorded->timedCalls();
        EXPECT_EQ(close(id).value, kNullValue);
        EXPECT_EQ(remove(id).value, kNullValue);

        if (!c.switched) {
            EXPECT_TRUE(recorded->calls().empty());
            continue;
        }
        // DTR on and RTS off at the open, RTS raised for the one frame of 10 bytes, and nothing
        // switched by the close.
        EXPECT_EQ(recorded->calls(), (std::vector<std::string>{"DTR+", "RTS-", "RTS+", "RTS-"}));
        ASSERT_EQ(switches.size(), 4u);
        const auto keyed = std::chrono::duration<double, std::milli>(switches[3].time - switches[2].time).count();
        EXPECT_GE(keyed, 10 * timing::kCharacterMicros / 1000.0 - 1);  // timers are never early
    }
}

// The far end of the line goes (the terminal's master is closed) while a request is out.
TEST_F(ChannelTest, AVanishedModemEndsTheSendsWithAnErrorAndTheChannelOpensAgainOnAnother) {
    Device::Behaviour behaviour;
    behaviour.replies[1] = Device::Answer::SILENT;
    auto modem = std::make_unique<Modem>(behaviour);
    TempDir dir;
    const auto link = (dir / "ttyHART").string();
    std::filesystem::create_symlink(modem->path(), link);
    const int id = addChannel(channelInfo(link));
    ASSERT_EQ(open(id).value, kNullValue);
    auto served = sendAsync(id, {{"command", 1}});
    ASSERT_TRUE(modem->device.waitForRequests(1));
    auto queued = sendAsync(id, {{"command", 0}});

    modem.reset();
    const auto failed = [](const Answer& answer) {
        return answer.error == code(CommunicationServerError::COMM_ERROR) ||
               answer.error == code(CommunicationServerError::COMM_FAIL);
    };
    EXPECT_PRED1(failed, await(std::move(served)));
    EXPECT_PRED1(failed, await(std::move(queued)));
    EXPECT_PRED1(failed, send(id, {{"command", 0}}));
    EXPECT_EQ(close(id).value, kNullValue);

    Modem replacement;
    std::filesystem::remove(link);
    std::filesystem::create_symlink(replacement.path(), link);
    EXPECT_EQ(open(id).value, kNullValue);
    EXPECT_EQ(send(id, {{"command", 0}}).value, answerText(id, 0, identityData()));
}

/// Modem lines whose next RTS switch, once armed, throws what no handler of the data link
/// catches: the loop's run ends as it would for any failure that escapes a handler.
class ModemLinesThatThrowOnce final : public platform::ModemLines {
public:
    struct Unplugged {};

    int setRts(platform::SerialHandle, bool on) override {
        if (on && armed.exchange(false)) throw Unplugged{};
        return 1;
    }
    int setDtr(platform::SerialHandle, bool) override { return 1; }

    std::atomic<bool> armed{false};
};

TEST_F(ChannelTest, AfterAHandlerThrewTheRestartRestartsTheDriverAndTheNextSendIsServed) {
    auto throwing = std::make_shared<ModemLinesThatThrowOnce>();
    HartChannel::useModemLines(throwing);
    Modem modem;
    const int id = addChannel(channelInfo(modem.path()));
    ASSERT_EQ(open(id).value, kNullValue);
    restartExpected = true;
    throwing->armed = true;

    // Taken from the queue when the frame was to go out: the restart's stop ends it.
    EXPECT_EQ(send(id, {{"command", 0}}).error, code(CommunicationServerError::COMM_ERROR));
    EXPECT_TRUE(commLog.waitFor("critical ASIO server '" + modem.path() + "' restarted"));
    EXPECT_EQ(send(id, {{"command", 0}}).value, answerText(id, 0, identityData()));
    EXPECT_EQ(modem.device.frames().size(), 2u);
}

// Request A goes unanswered within RT1 (no retries: it fails) and B goes out at once. A's answer
// comes after RT1, and here it has reached the port before B is written (the channel's thread
// held up just before the write, as a busy machine may hold it). It pairs with B by address and
// command, but it came before B: it is dropped, and B gets its own answer.
TEST_F(ChannelTest, ALateAnswerWaitingWhenTheNextRequestIsWrittenIsNotTakenForItsAnswer) {
    Device::Behaviour late;
    late.replies[1].late = 330ms;  // after RT1
    Modem modem(late);
    const auto lateAnswer = hexBytes("FF FF FF FF FF 06 80 01 03 00 00 0A 8E");
    // B's write waits until A's answer is at the port.
    const auto answerWaiting = [size = lateAnswer.size()](platform::SerialHandle port) {
        EXPECT_TRUE(waitUntil([&] { return platform::serialInputQueueSize(port) >= size; }));
    };
    HartChannel::useModemLines(std::make_shared<ModemLinesBeforeWrite>(2, answerWaiting));
    const int id = addChannel(channelInfo(modem.path(), {{"retries", 0}}));
    ASSERT_EQ(open(id).value, kNullValue);
    auto a = sendAsync(id, {{"command", 1}, {"data", {0xA}}});
    auto b = sendAsync(id, {{"command", 1}, {"data", {0xB}}});
    ASSERT_TRUE(modem.device.waitForRequests(1));
    Device::Behaviour atOnce;
    atOnce.atOnce = true;
    modem.device.setBehaviour(atOnce);  // A's late answer stays scheduled

    EXPECT_EQ(await(std::move(a)).error, code(CommunicationServerError::COMM_FAIL));
    EXPECT_EQ(await(std::move(b)).value, answerText(id, 1, {0, 0, 0xB}));
    const auto frames = modem.device.frames();
    std::vector<Device::Frame> requests;
    std::vector<Device::Frame> answers;
    for (const auto& frame : frames) {
        if (frame.kind == Device::Kind::REQUEST) requests.push_back(frame);
        if (frame.kind == Device::Kind::ANSWER) answers.push_back(frame);
    }
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].bytes, lateAnswer);
    EXPECT_LT(answers[0].time, requests[1].time);
    EXPECT_EQ(hartCount(fmt::format("warning '{}' => [DROP, STALE] {:02X}", modem.path(), fmt::join(lateAnswer, ","))), 1u);
}

/// A request handed to the channel as the channel manager hands it, made `age` earlier.
template <typename Task>
std::future<comm::TaskResult> hand(comm::ChannelBase& channel, const std::string& params,
                                   std::chrono::seconds age = 0s) {
    auto task = Task::create(params);
    auto result = task->getFuture();
    EXPECT_TRUE(task->parse());
    task->backdate(age);
    channel.processTask(std::move(task));
    return result;
}

/// The channel as the channel manager makes it, from the real factory row; null (with a
/// failure) when the add is refused.
std::shared_ptr<comm::ChannelBase> madeChannel(const json& info) {
    const auto& row = comm::ChannelManager::channelFactories.at(comm::kHartModemChannel);
    const auto generic = comm::AddChannelTask::create(addParams(info));
    EXPECT_TRUE(generic->parse());
    const auto typed = row.createAddTask(generic);
    if (!typed->parse()) {
        ADD_FAILURE() << "the add was refused";
        return nullptr;
    }
    return row.createChannel(typed);
}

// No event of the data link comes while the channel is closed; the send ages out all the same.
TEST_F(ChannelTest, ASendLeftWaitingOnAClosedChannelFailsWithCommFailAtThirtySeconds) {
    Device::Behaviour behaviour;
    behaviour.replies[1] = Device::Answer::SILENT;
    Modem modem(behaviour);
    auto channel = madeChannel(channelInfo(modem.path()));
    ASSERT_TRUE(channel);

    auto opened = hand<comm::OpenChannelTask>(*channel, idParams(0));
    EXPECT_EQ(await(std::move(opened)).value, kNullValue);
    auto served = hand<comm::SendChannelTask>(*channel, sendParams(0, {{"command", 1}}));
    ASSERT_TRUE(modem.device.waitForRequests(1));
    auto old = hand<comm::SendChannelTask>(*channel, sendParams(0, {{"command", 0}}), 28s);
    auto young = hand<comm::SendChannelTask>(*channel, sendParams(0, {{"command", 2}}));
    auto closed = hand<comm::CloseChannelTask>(*channel, idParams(0));

    EXPECT_EQ(await(std::move(closed)).value, kNullValue);
    EXPECT_EQ(await(std::move(served)).error, code(CommunicationServerError::COMM_ERROR));
    EXPECT_FALSE(ready(old)) << "failed before its time";
    EXPECT_EQ(await(std::move(old)).error, code(CommunicationServerError::COMM_FAIL));
    EXPECT_FALSE(ready(young));
    EXPECT_EQ(hartCount("trace '" + modem.path() + "' : Send task dropped"), 1u);

    auto reopened = hand<comm::OpenChannelTask>(*channel, idParams(0));
    EXPECT_EQ(await(std::move(reopened)).value, kNullValue);
    EXPECT_EQ(await(std::move(young)).value, answerText(0, 2, {0, 0}));
    within([&] { channel.reset(); });
}

// A line that never falls quiet for a gap gives the data link no event at all, so only the
// channel's own timer can age out what waits: a send still in the queue, or one whose request
// went out just before the line jammed and which waits for an answer or a turn to try again.
TEST_F(ChannelTest, ASendOnALineThatNeverFallsQuietFailsWithCommFailAtThirtySeconds) {
    struct Case {
        const char* name;
        bool jamAfterTheRequest;
    };
    const Case cases[] = {{"jammed before the request goes out", false},
                          {"jammed once the request has gone out", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Device::Behaviour behaviour;
        behaviour.replies[0] = Device::Answer::SILENT;
        Modem modem(behaviour);
        auto channel = madeChannel(channelInfo(modem.path()));
        ASSERT_TRUE(channel);
        EXPECT_EQ(await(hand<comm::OpenChannelTask>(*channel, idParams(0))).value, kNullValue);
        // Noise, written faster than the channel reads it: there is always a byte waiting, so no
        // gap ends it however the machine schedules the two sides.
        std::atomic<bool> jamming{true};
        const auto jam = [&] {
            const std::vector<std::uint8_t> noise(256, 0x01);
            while (jamming) modem.pty.send(noise);  // blocks while the line's buffer is full
        };
        std::thread jammer;
        if (!c.jamAfterTheRequest) {
            jammer = std::thread(jam);
            // The driver listens for its turn now, and no turn can come: the noise keeps the
            // listener inside a run of bytes that no gap ends. (On a slow machine the cleaner may
            // take a late read for a quiet line and hand over before its first turn, so the
            // listening is waited for, not the turn.)
            EXPECT_TRUE(hartLog.waitFor("trace '" + modem.path() + "' : BYTE 01 received"));
        }
        auto old = hand<comm::SendChannelTask>(*channel, sendParams(0, {{"command", 0}}), 28s);
        if (c.jamAfterTheRequest) {
            ASSERT_TRUE(modem.device.waitForRequests(1));
            jammer = std::thread(jam);
        }
        EXPECT_FALSE(ready(old)) << "failed before its time";
        const auto result = await(std::move(old));
        jamming = false;
        jammer.join();  // the channel still reads, so the last write returns
        within([&] { channel.reset(); });
        EXPECT_EQ(result.error, code(CommunicationServerError::COMM_FAIL));
        EXPECT_FALSE(modem.device.waitForRequests(c.jamAfterTheRequest ? 2 : 1, 0us))
            << "a request went out on the jammed line";
    }
}

}  // namespace
}  // namespace tarvel::test
