// Sharing the line: another master's exchanges and a field device in burst mode decide when
// this master may send, as the device at the far end sees it.

#include <chrono>
#include <future>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "LinkFixture.h"

namespace tarvel::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The turn is taken at once; a hold of two characters may run first, and a busy machine adds.
constexpr double kTurnLimitMs = timing::kHoldMicros / 1000.0 + 60;

std::vector<std::future<communication_server::TaskResult>> sendMany(HartLink& link, int count) {
    std::vector<std::future<communication_server::TaskResult>> results;
    for (int i = 0; i < count; ++i) results.push_back(link.send({{"command", 0}}));
    return results;
}

/// Every request from the `first` on follows the frame that gave this master the turn, and
/// soon. A request the pseudo-terminal delivered late is not judged: the device saw it later
/// than it went out, maybe after a frame of its own.
void expectTurnsTaken(const std::vector<Device::Frame>& frames, std::size_t first, const RecordingModemLines& lines,
                      const std::function<bool(const Device::Frame&)>& givesTheTurn) {
    const auto delivery = deliveryTimes(frames, lines);
    std::size_t requests = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].kind != Kind::REQUEST || requests++ < first || deliveredLate(delivery.at(i))) continue;
        SCOPED_TRACE("request " + std::to_string(requests));
        const auto* turn = lastWrittenBefore(frames, i);
        ASSERT_NE(turn, nullptr);
        EXPECT_TRUE(givesTheTurn(*turn)) << "after a frame of kind " << static_cast<int>(turn->kind);
        EXPECT_GE(millis(frames[i].time - turn->time), 0);
        EXPECT_LE(millis(frames[i].time - turn->time), kTurnLimitMs);
    }
}

/// The device answers this master as an instrument on a real line does, or (true) the moment it
/// has read the request, as a simulator on a virtual port does: then the answer, and what
/// follows it on the line, already wait at the port when the request's line time has passed.
class SharedLine : public LinkTest, public ::testing::WithParamInterface<bool> {
protected:
    bool atOnce() const { return GetParam(); }
    Device::Behaviour answering() const {
        Device::Behaviour behaviour;
        behaviour.atOnce = atOnce();
        return behaviour;
    }
};

TEST_P(SharedLine, AnotherMastersExchangeIsNeverInterruptedAndItsAnswerGivesTheTurn) {
    auto behaviour = answering();
    behaviour.otherMasterAfterAnswer = 0ms;  // its request right behind this master's answer
    // Answered at once, the other master's answer still comes after this master's request has
    // had its time on the line, so the turn it gives is timed from it.
    behaviour.otherMasterTurnaround = atOnce() ? 120ms : 40ms;
    device.setBehaviour(behaviour);
    startLink(linkSettings(kPrimary));

    for (auto& result : sendMany(*link, 6)) EXPECT_FALSE(resultOf(result).error);

    const auto frames = device.frames();
    bool foreignExchangeOpen = false;
    for (const auto& frame : frames) {
        if (frame.kind == Kind::OTHER_REQUEST) foreignExchangeOpen = true;
        if (frame.kind == Kind::OTHER_ANSWER) foreignExchangeOpen = false;
        EXPECT_FALSE(frame.kind == Kind::REQUEST && foreignExchangeOpen) << "a request between another STX and its ACK";
    }
    // The first request follows the quiet RT1 after the start; each later one the other
    // master's answer.
    expectTurnsTaken(frames, 1, *lines, [](const Device::Frame& turn) { return turn.kind == Kind::OTHER_ANSWER; });
    EXPECT_EQ(countRequests(frames, 0, 0), 6u);
}

TEST_P(SharedLine, ABurstDeviceGivesTheTurnWithEachBurstFrameForTheOtherMaster) {
    auto behaviour = answering();
    behaviour.burstPeriod = 120ms;
    device.setBehaviour(behaviour);
    startLink(linkSettings(kPrimary));

    for (auto& result : sendMany(*link, 5)) {
        const auto answer = resultOf(result);
        ASSERT_FALSE(answer.error) << answer.error.message();
        EXPECT_EQ(Json::parse(answer.value)["protocolData"]["burstMode"], 1);
    }

    const auto frames = device.frames();
    expectTurnsTaken(frames, 0, *lines, [](const Device::Frame& turn) {
        return turn.kind == Kind::BURST && !turn.primaryMaster();
    });
    EXPECT_EQ(hartLog.count("trace BURST MODE is: ON"), 1u);
    EXPECT_EQ(hartLog.count("trace BURST MODE is: OFF"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Answers, SharedLine, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "AtOnce" : "AfterTheLineTime"; });

TEST_F(LinkTest, ARequestQueuedDuringTheHoldEndsItAndGoesOutAtOnce) {
    startLink(linkSettings(kPrimary));
    auto [task, future] = HartLink::makeTask({{"command", 0}});
    std::chrono::steady_clock::time_point queued;
    // With nothing to send the driver holds the line for two characters after each quiet RT1.
    ASSERT_TRUE(waitUntil([&] {
        return link->run([&] {
            if (link->driver->getState() != State::SENDING) return false;
            queued = std::chrono::steady_clock::now();
            link->sendQueue.push_back(task);
            link->driver->onSendQueued();
            return true;
        });
    }));

    EXPECT_FALSE(resultOf(future).error);
    EXPECT_EQ(logCount(fmt::format("trace '{}' : Brake hold, runSender again", port())), 1u);
    ASSERT_TRUE(device.waitForRequests(1));
    // Not after the next quiet RT1: at once.
    const auto frames = device.frames();
    if (!deliveredLate(frames, 0, *lines)) {
        EXPECT_LE(millis(frames.front().time - queued), 60);
    }
}

}  // namespace
}  // namespace tarvel::test
