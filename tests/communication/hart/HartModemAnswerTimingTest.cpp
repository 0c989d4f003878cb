// The data link and the moment an answer comes: an answer that comes after its request was
// written is the request's however soon it comes, even before the request's time on a
// 1200 bit/s line has passed (a simulator on a virtual port); what already waited at the port
// when the request was written is dropped as stale.

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "LinkFixture.h"
#include "ModemLinesBeforeWrite.h"

namespace tarvel::test {
namespace {

using Json = nlohmann::json;

// A request of 5 preambles and 6 bytes (one of them data): 11 characters on the line.
constexpr double kTransmissionMs = 11 * timing::kCharacterMicros / 1000.0;
constexpr int kMeasurements = 5;

/// The result's "data" for a request with the one data byte `data`: the two status bytes, then
/// the byte as the device echoes it.
Json resultData(int data) { return Json{0, 0, data}; }

struct Turnaround {
    const char* name;
    bool atOnce;
    bool lineTime;
    int milliseconds;

    Device::Behaviour behaviour() const {
        Device::Behaviour b;
        b.atOnce = atOnce;
        b.lineTime = lineTime;
        b.turnaround = std::chrono::milliseconds(milliseconds);
        return b;
    }
    /// How long after it has read the request the device answers.
    double answerMs() const { return atOnce ? 0 : milliseconds + (lineTime ? kTransmissionMs : 0); }
};

// Three sends queued at once for each turnaround: each is written once and gets its own answer,
// taken in RECEIVING however early it came. The next request follows RT2 after the answer was
// taken, which is not before the request's own line time has passed: an answer waits at the
// port until then, as it would in a modem's receive buffer.
TEST_F(LinkTest, EverySendIsAnsweredOnTheFirstTryHoweverSoonTheDeviceAnswers) {
    const Turnaround cases[] = {
        {"at once", true, false, 0},
        {"2 ms", false, false, 2},
        {"10 ms", false, false, 10},
        {"60 ms", false, false, 60},
        {"90 ms", false, false, 90},
        {"line time", false, true, 0},
        {"line time and 2 ms", false, true, 2},
        {"line time and 10 ms", false, true, 10},
        {"line time and 60 ms", false, true, 60},
        {"line time and 90 ms", false, true, 90},
    };
    const int commands[] = {1, 2, 3};
    startLink(linkSettings(kPrimary, 3));
    std::vector<Interval> measured;
    std::size_t sends = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device.setBehaviour(c.behaviour());
        const double expected = std::max(kTransmissionMs, c.answerMs()) - c.answerMs() + millis(timing::kRt2Micros);
        for (int attempt = 1;; ++attempt) {
            const auto from = device.frames().size();
            std::vector<std::future<HartLink::Result>> results;
            for (const int command : commands) results.push_back(link->send({{"command", command}, {"data", {command}}}));
            sends += results.size();
            for (std::size_t i = 0; i < results.size(); ++i) {
                const auto result = resultOf(results[i]);
                EXPECT_FALSE(result.error) << commands[i] << ": " << result.error.message();
                if (result.error) continue;
                const auto protocolData = Json::parse(result.value).at("protocolData");
                EXPECT_EQ(protocolData.at("command"), commands[i]);
                EXPECT_EQ(protocolData.at("data"), resultData(commands[i]));
            }
            const auto frames = device.frames();
            for (const int command : commands) EXPECT_EQ(countRequests(frames, from, command), 1u) << command;
            const auto gaps = requestGaps(frames, from);
            EXPECT_EQ(gaps.size(), 2u);
            if (gaps.size() != 2u) break;
            const std::vector<Interval> wanted(gaps.size(), Interval{"answer -> request", expected, 0});
            if (attempt < kMeasurements && (deliveredLate(frames, from, *lines) || expiredLate(gaps, wanted))) continue;
            for (const auto& [kind, ms] : gaps) {
                EXPECT_EQ(kind, Kind::ANSWER);
                measured.push_back({"answer -> request", expected, ms});
            }
            break;
        }
    }
    expectTiming(measured);
    EXPECT_EQ(logCount(fmt::format("trace '{}' : Current state RECEIVING, Event LISTENER_ACK comes", port())), sends);
    for (const auto& line : hartLog.lines()) EXPECT_EQ(line.find("[DROP, STALE]"), std::string::npos) << line;
}

/// Modem lines that have the device write `bytes` when RTS goes on for the first request, and
/// wait until they have reached the port.
std::shared_ptr<ModemLinesBeforeWrite> waitingBeforeTheRequest(Device& device, const std::vector<std::uint8_t>& bytes) {
    return std::make_shared<ModemLinesBeforeWrite>(1, [&device, bytes](platform::SerialHandle port) {
        device.write(bytes);
        EXPECT_TRUE(waitUntil([&] { return platform::serialInputQueueSize(port) >= bytes.size(); }));
    });
}

// Bytes waiting at the port when the request is written came before it: a late answer of the
// same address and command would pair with it, and noise would spoil its answer. They are
// dropped, and the request's own answer is taken on its first write.
TEST_F(LinkTest, BytesWaitingAtThePortWhenTheRequestIsWrittenAreDroppedAsStale) {
    const struct {
        const char* name;
        const char* waiting;
        bool atOnce;
    } cases[] = {
        {"an earlier request's late answer; the device answers at once", "FF FF FF FF FF 06 80 01 03 00 00 0A 8E", true},
        {"an earlier request's late answer; the device answers in time", "FF FF FF FF FF 06 80 01 03 00 00 0A 8E", false},
        {"noise; the device answers at once", "01 02 03", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Device::Behaviour behaviour;
        behaviour.atOnce = c.atOnce;
        device.setBehaviour(behaviour);
        const auto waiting = hexBytes(c.waiting);
        const auto dropped = fmt::format("warning '{}' => [DROP, STALE] {:02X}", port(), fmt::join(waiting, ","));
        const auto droppedBefore = logCount(dropped);
        const auto from = device.frames().size();
        link = std::make_unique<HartLink>(linkSettings(kPrimary, 3), waitingBeforeTheRequest(device, waiting));
        ASSERT_EQ(link->open(), std::error_code());

        auto result = link->send({{"command", 1}, {"data", {0x0B}}});
        const auto answer = resultOf(result);
        ASSERT_FALSE(answer.error) << answer.error.message();
        EXPECT_EQ(Json::parse(answer.value).at("protocolData").at("data"), resultData(0x0B));
        EXPECT_EQ(countRequests(device.frames(), from, 1), 1u);
        EXPECT_EQ(logCount(dropped), droppedBefore + 1);
        link.reset();
    }
}

}  // namespace
}  // namespace tarvel::test
