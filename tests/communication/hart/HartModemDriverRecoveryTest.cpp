// How the data link gets over what goes wrong: requests that waited too long, events the state
// machine cannot take, a stop at a bad moment, and settings changed while closed.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "LinkFixture.h"
#include "communication/hart/HartModemEvent.h"

namespace tarvel::test {
namespace {

using namespace std::chrono_literals;
using communication_server::hart_modem::MessageReceivedEvent;
using communication_server::hart_modem::MessageSentEvent;

TEST_F(LinkTest, AQueuedRequestOlderThanThirtySecondsFailsAtTheNextEventAndTheYoungerStays) {
    Device::Behaviour behaviour;
    behaviour.replies[1].late = 200ms;  // within RT1, and time enough to queue the others while the first is out
    device.setBehaviour(behaviour);
    startLink(linkSettings(kPrimary));
    auto first = link->send({{"command", 1}});
    ASSERT_TRUE(device.waitForRequests(1));
    // Queued while the first is out, so no turn to send comes before the next event.
    auto old = link->send({{"command", 2}}, 31s);
    auto young = link->send({{"command", 3}}, 5s);

    EXPECT_FALSE(resultOf(first).error);
    EXPECT_EQ(resultOf(old).error, commError(CommunicationServerError::COMM_FAIL));
    EXPECT_FALSE(resultOf(young).error);
    const auto frames = device.frames();
    EXPECT_EQ(countRequests(frames, 0, 2), 0u);
    EXPECT_EQ(countRequests(frames, 0, 3), 1u);
    EXPECT_EQ(logCount(fmt::format("trace '{}' : Send task dropped", port())), 1u);
}

TEST_F(LinkTest, AnEvaluationErrorFailsTheRequestBeingServedKeepsTheQueueAndServiceResumes) {
    Device::Behaviour behaviour;
    behaviour.replies[1].answerFrom = 2;  // the first attempt stays unanswered: time to act
    device.setBehaviour(behaviour);
    startLink(linkSettings(kPrimary));
    auto served = link->send({{"command", 1}});
    auto queued = link->send({{"command", 0}});

    criticalExpected = true;
    // A send result while waiting for the answer has no transition.
    ASSERT_TRUE(waitUntil([&] {
        return link->run([&] {
            if (link->driver->getState() != State::RECEIVING) return false;
            link->driver->onEvent(MessageSentEvent());
            return true;
        });
    }));
    EXPECT_EQ(resultOf(served).error, commError(CommunicationServerError::COMM_ERROR));
    EXPECT_FALSE(resultOf(queued).error);
    EXPECT_EQ(logCount(fmt::format("critical '{}' : State machine 'event' evaluation error: 'map::at'. "
                                   "Channel is restarting...",
                                   port())),
              1u);
    EXPECT_EQ(countRequests(device.frames(), 0, 1), 1u);
}

// Left in SENDING by a stop, the driver would take every frame on a busy line for an
// evaluation error and restart for ever without sending again.
TEST_F(LinkTest, AStartAfterAStopWhileSendingListensAndServesOnABurstLine) {
    Device::Behaviour behaviour;
    behaviour.burstPeriod = 100ms;
    device.setBehaviour(behaviour);
    startLink(linkSettings(kPrimary));

    State afterStart = State::SENDING;
    ASSERT_TRUE(waitUntil([&] {
        return link->run([&] {
            if (link->driver->getState() != State::SENDING) return false;
            link->driver->stop();
            link->driver->start();
            afterStart = link->driver->getState();
            return true;
        });
    }));
    EXPECT_EQ(afterStart, State::LISTENING);
    auto result = link->send({{"command", 0}});
    EXPECT_FALSE(resultOf(result).error);
}

TEST_F(LinkTest, AnEvaluationErrorWhileSendingOnABurstLineRestartsOnce) {
    Device::Behaviour behaviour;
    behaviour.burstPeriod = 100ms;
    device.setBehaviour(behaviour);
    startLink(linkSettings(kPrimary));

    criticalExpected = true;
    ASSERT_TRUE(waitUntil([&] {
        return link->run([&] {
            if (link->driver->getState() != State::SENDING) return false;
            link->driver->onEvent(MessageReceivedEvent());
            return true;
        });
    }));
    auto result = link->send({{"command", 0}});
    EXPECT_FALSE(resultOf(result).error);
    std::size_t critical = 0;
    for (const auto& line : hartLog.lines()) critical += line.rfind("critical", 0) == 0 ? 1 : 0;
    EXPECT_EQ(critical, 1u);
}

TEST_F(LinkTest, AFrameCutOffByAStopDoesNotSpoilTheFirstFrameAfterTheStart) {
    startLink(linkSettings(kPrimary));
    const auto listening = fmt::format("trace '{}' : Cleaner: Stop timeout -> Start listening", port());
    ASSERT_TRUE(waitForLog(listening, 1));
    // A burst frame cut off after its response code: the parser is left inside it.
    device.write({0xFF, 0xFF, 0xFF, 0x01, 0x80, 0x01, 0x07, 0x00});
    ASSERT_TRUE(waitForLog(fmt::format("trace '{}' : BYTE 00 received", port())));
    link->run([&] {
        link->driver->stop();
        link->driver->start();
    });
    ASSERT_TRUE(waitForLog(listening, 2));
    const std::vector<std::uint8_t> burst = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x80, 0x01, 0x07,
                                             0x00, 0x00, 0x07, 0x42, 0xC8, 0x00, 0x00, 0x0A};
    device.write(burst);
    EXPECT_TRUE(waitForLog(fmt::format("info '{}' => [BACK, PRIMARY] {:02X}", port(), fmt::join(burst, ","))));
    for (const auto& line : hartLog.lines()) EXPECT_EQ(line.find("CHECKSUM"), std::string::npos) << line;
}

TEST_F(LinkTest, ADribbleLimitConfiguredWhileClosedTakesEffectAtTheNextOpen) {
    startLink(linkSettings(kPrimary));
    const std::vector<std::uint8_t> noise = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    const auto listening = fmt::format("trace '{}' : Cleaner: Stop timeout -> Start listening", port());
    const auto gapError = fmt::format("error '{}' => [GAP, TRASH] {:02X}", port(), fmt::join(noise, ","));
    const auto lastNoise = fmt::format("trace '{}' : BYTE 08 received", port());
    const auto gap = fmt::format("trace '{}' : GAP timeout", port());

    ASSERT_TRUE(waitForLog(listening, 1));
    device.write(noise);  // eight bytes, more than the default five
    EXPECT_TRUE(waitForLog(gapError));

    link->close();
    link->run([&] { link->settings.maxDribbleBytes = 8; });
    ASSERT_EQ(link->open(), std::error_code());
    ASSERT_TRUE(waitForLog(listening, 2));
    device.write(noise);
    ASSERT_TRUE(waitForLog(lastNoise, 2));
    const auto gapsSoFar = logCount(gap);
    ASSERT_TRUE(waitForLog(gap, gapsSoFar + 1));  // the gap after the noise has been judged
    EXPECT_EQ(logCount(gapError), 1u);
}

// Slow: the real wait. A burst device that only ever names this master never gives it a turn.
class SlowLink : public LinkTest {};

TEST_F(SlowLink, ARequestThatNeverGetsATurnFailsAfterThirtySeconds) {
    Device::Behaviour behaviour;
    behaviour.burstPeriod = 100ms;
    behaviour.burstMasters = Device::BurstMasters::PRIMARY;
    device.setBehaviour(behaviour);
    startLink(linkSettings(kPrimary));

    const auto sent = std::chrono::steady_clock::now();
    auto result = link->send({{"command", 0}});
    EXPECT_EQ(resultOf(result, 60s).error, commError(CommunicationServerError::COMM_FAIL));
    const auto waited = std::chrono::steady_clock::now() - sent;
    EXPECT_GE(waited, 30s);
    EXPECT_LE(waited, 31s);
    EXPECT_EQ(countRequests(device.frames(), 0, 0), 0u);
}

}  // namespace
}  // namespace tarvel::test
