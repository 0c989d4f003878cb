// The data link against the simulated field device: what the device sees on the line, when it
// sees it, and how every request ends.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "LinkFixture.h"
#include "communication/hart/HartModemEvent.h"

namespace tarvel::test {
namespace {

using communication_server::hart_modem::MessageReceivedEvent;
using communication_server::hart_modem::MessageSentEvent;
using Answer = Device::Answer;
using Json = nlohmann::json;

// The request under test is command 1; a follow-up, command 0, is always answered.
constexpr int kTested = 1;
// The follow-up is sent once per case, right after the request under test, so every case ends with
// a request the device is known to answer; that lets the test see that the link still serves after
// whatever the case did to it.
constexpr int kFollowUp = 0;
// A request of 5 preambles and 5 bytes is on the line for 10 characters.
constexpr double kTransmissionMs = 10 * timing::kCharacterMicros / 1000.0;

// One expected outcome per case. `writes` counts how many times the device saw the request under
// test, and `intervals` lists, in order, the gaps between consecutive requests that follow it,
// including the gap to the follow-up.
struct Expected {
    std::size_t writes;
    std::error_code error;               ///< none: a result
    int responseCode = 0;                ///< of the result
    std::vector<Interval> intervals;     ///< measured left empty
};

// One instantiation of the table: the master address the link uses and how many retries it may
// make after a failed attempt.
struct TableParam {
    int master;
    int retries;
};

/// How often a case is measured at most while the machine delays it.
constexpr int kMeasurements = 5;

class DeviceTable : public LinkTest, public ::testing::WithParamInterface<TableParam> {};

// For each case, sets the device's reply to command 1, sends it and the follow-up, and checks the
// result, the request counts and the gaps on the line. A case may be measured up to kMeasurements
// times when the rig ran late. All kept gaps are judged together at the end.
TEST_P(DeviceTable, EveryRequestEndsOnceWithTheRightWritesCodeAndTiming) {
    const auto [master, retries] = GetParam();
    // The same retry count as a size, so it compares directly with the request counts in the
    // table.
    const auto r = static_cast<std::size_t>(retries);
    const bool primary = master == kPrimary;
    // RT1 depends on the link's own master address; RT2 is the same for both.
    const double rt1 = millis(primary ? timing::kRt1PrimaryMicros : timing::kRt1SecondaryMicros);
    const double rt2 = millis(timing::kRt2Micros);
    // Unanswered: the transmission, RT1 of a primary in RECEIVING, and for a secondary RT2 more.
    const double silentPeriod = kTransmissionMs + millis(timing::kRt1PrimaryMicros) + (primary ? 0 : rt2);
    // repeat(n, i) gives n copies of i; then(v, i) appends i to v, giving the expected gaps of the
    // retries followed by the last gap.
    const auto repeat = [](std::size_t n, const Interval& i) { return std::vector<Interval>(n, i); };
    const auto then = [](std::vector<Interval> first, const Interval& last) {
        first.push_back(last);
        return first;
    };
    // A request followed by another request with no answer between them.
    const Interval silent{"request -> request", silentPeriod, 0};
    // In the table, rows whose answers end the request (normal, other address or command, response
    // code 0x84) put RT2 before the next request. Rows whose answers are not taken (bad check
    // byte, other master's bit) leave RT1 before every later request, including the follow-up.
    const Interval afterAnswerRt1{"answer -> request", rt1, 0};
    const Interval afterAnswerRt2{"answer -> request", rt2, 0};
    const auto commFail = commError(CommunicationServerError::COMM_FAIL);
    const auto commErr = commError(CommunicationServerError::COMM_ERROR);

    Device::Reply errorCode;
    errorCode.responseCode = 0x84;
    Device::Reply fromSecond;
    fromSecond.answerFrom = 2;

    // Worked row: with 3 retries, "silent" expects 4 writes, COMM_FAIL, and 4 silent gaps, the
    // last one running from the fourth attempt to the follow-up. With 0 retries, "answer from the
    // second attempt" has only its unanswered first attempt, so it fails after one silent gap.
    const struct {
        const char* name;
        Device::Reply reply;
        Expected expected;
    } cases[] = {
        {"normal", Device::Reply{Answer::NORMAL}, {1, {}, 0, {afterAnswerRt2}}},
        {"silent", Device::Reply{Answer::SILENT}, {r + 1, commFail, 0, repeat(r + 1, silent)}},
        {"bad check byte", Device::Reply{Answer::BAD_CHECK_BYTE}, {r + 1, commFail, 0, repeat(r + 1, afterAnswerRt1)}},
        {"other address", Device::Reply{Answer::OTHER_ADDRESS}, {r + 1, commErr, 0, then(repeat(r, afterAnswerRt1), afterAnswerRt2)}},
        {"other command", Device::Reply{Answer::OTHER_COMMAND}, {r + 1, commErr, 0, then(repeat(r, afterAnswerRt1), afterAnswerRt2)}},
        {"other master's bit", Device::Reply{Answer::OTHER_MASTER}, {r + 1, commFail, 0, repeat(r + 1, afterAnswerRt1)}},
        {"response code 0x84", errorCode, {r + 1, {}, 0x84, then(repeat(r, afterAnswerRt1), afterAnswerRt2)}},
        {"answer from the second attempt", fromSecond,
         retries == 0 ? Expected{1, commFail, 0, {silent}} : Expected{2, {}, 0, {silent, afterAnswerRt2}}},
    };

    // The link is started once for the whole table; only the device's behaviour changes between
    // cases.
    startLink(linkSettings(master, retries));
    std::vector<Interval> measured;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int attempt = 1;; ++attempt) {
            Device::Behaviour behaviour;
            behaviour.replies[kTested] = c.reply;
            device.setBehaviour(behaviour);
            // Frames before this index belong to earlier cases or attempts, so the counts and gaps
            // below look only at this one.
            const auto from = device.frames().size();

            auto tested = link->send({{"command", kTested}});
            auto followUp = link->send({{"command", kFollowUp}});  // queued at once: its turn is timed too
            // Both results are awaited before the frames are read, so the follow-up's request is
            // already on the line.
            const auto result = resultOf(tested);
            const auto followed = resultOf(followUp);

            if (c.expected.error) {
                EXPECT_EQ(result.error, c.expected.error);
                // An error ends the request with an empty value.
                EXPECT_EQ(result.value, "");
            } else {
                ASSERT_FALSE(result.error) << result.error.message();
                const auto answer = Json::parse(result.value);
                // The data starts with the response code the device sent; for the 0x84 row this is
                // a result, not an error, even though the device was asked again.
                EXPECT_EQ(answer, (Json{{"channelId", 7},
                                        {"protocolData",
                                         {{"address", {0}},
                                          {"burstMode", 0},
                                          {"command", kTested},
                                          {"data", {c.expected.responseCode, 0}},
                                          {"expansion", Json::array()},
                                          {"masterAddress", master}}}}));
            }
            EXPECT_FALSE(followed.error) << followed.error.message();

            const auto frames = device.frames();
            EXPECT_EQ(countRequests(frames, from, kTested), c.expected.writes);
            EXPECT_EQ(countRequests(frames, from, kFollowUp), 1u);
            const auto gaps = requestGaps(frames, from);
            // The test rig or the machine, not the link: measure the case again. A timer that
            // expired later than the medians allow shows in the figures only when it keeps doing
            // so; with no retries a kind has two samples, and one late expiry would move their
            // median.
            const bool late = deliveredLate(frames, from, *lines) || expiredLate(gaps, c.expected.intervals);
            // Only on the last allowed attempt are late figures kept; before that a late
            // measurement reruns the case.
            if (attempt < kMeasurements && late) continue;
            // A wrong number of gaps aborts the whole parameterised run, since the gaps could no
            // longer be paired with their expectations.
            ASSERT_EQ(gaps.size(), c.expected.intervals.size());
            for (std::size_t i = 0; i < gaps.size(); ++i) {
                const auto& want = c.expected.intervals[i];
                EXPECT_EQ(gaps[i].first == Kind::REQUEST ? "request -> request" : "answer -> request", want.kind);
                // Each sample keeps its expected and measured time, so expectTiming can judge each
                // kind over all cases together.
                measured.push_back({want.kind, want.expectedMs, gaps[i].second});
            }
            break;
        }
    }
    expectTiming(measured);
}

// Four runs: each master with 0 and with 3 retries, named for example "SecondaryRetries3".
INSTANTIATE_TEST_SUITE_P(Masters, DeviceTable,
                         ::testing::Values(TableParam{kPrimary, 0}, TableParam{kPrimary, 3}, TableParam{kSecondary, 0},
                                           TableParam{kSecondary, 3}),
                         [](const auto& info) {
                             return std::string(info.param.master == kPrimary ? "Primary" : "Secondary") + "Retries" +
                                    std::to_string(info.param.retries);
                         });

// With no retries, an answer inside RT1 ends the request in success, while one after RT1 fails it.
// That late answer must not then be taken as the answer to the next request.
TEST_F(LinkTest, ALateAnswerWithinRt1IsTakenAndOneAfterRt1IsNotTakenForTheNextRequest) {
    Device::Behaviour behaviour;
    behaviour.replies[kTested].late = std::chrono::milliseconds(150);   // answer 91.7 + 20 + 150 ms after
    behaviour.replies[2].late = std::chrono::milliseconds(400);         // after the 302.61 ms of RT1
    device.setBehaviour(behaviour);
    startLink(linkSettings(kPrimary, 0));

    auto inTime = link->send({{"command", kTested}});
    EXPECT_FALSE(resultOf(inTime).error);
    auto tooLate = link->send({{"command", 2}});
    EXPECT_EQ(resultOf(tooLate).error, commError(CommunicationServerError::COMM_FAIL));
    // The late answer comes while nothing waits for it; the next request gets its own.
    ASSERT_TRUE(device.waitFor([](const auto& frames) { return frames.back().kind == Kind::ANSWER; },
                               std::chrono::seconds(5)));
    auto next = link->send({{"command", kFollowUp}});
    const auto answer = resultOf(next);
    ASSERT_FALSE(answer.error);
    // The result names command 0, not command 2, so the late answer was not handed to this
    // request.
    EXPECT_EQ(Json::parse(answer.value)["protocolData"]["command"], kFollowUp);
    const auto frames = device.frames();
    // Each request was sent exactly once, as no retries were allowed.
    EXPECT_EQ(countRequests(frames, 0, kTested), 1u);
    EXPECT_EQ(countRequests(frames, 0, 2), 1u);
}

// With one retry, a cut-off answer fails both attempts with COMM_FAIL. Only a fragment longer than
// the dribble limit is logged as a GAP error, once per attempt, so twice; the 4-byte fragment
// produces no such line.
TEST_F(LinkTest, AnAnswerCutOffIsAFailedAttemptWhateverItsLength) {
    const auto port = pty.path();
    const struct {
        const char* name;
        std::size_t bytes;
        const char* line;  ///< logged for the fragment, or empty
    } cases[] = {
        {"within the dribble limit", 4, ""},
        {"beyond it", 8, "error '{}' => [GAP] FF,FF,FF,FF,FF,06,80,01"},
    };
    startLink(linkSettings(kPrimary, 1));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Device::Behaviour behaviour;
        behaviour.reply.answer = Answer::CUT_OFF;
        behaviour.reply.cutOffBytes = c.bytes;
        device.setBehaviour(behaviour);
        const auto from = device.frames().size();
        auto result = link->send({{"command", kTested}});
        EXPECT_EQ(resultOf(result).error, commError(CommunicationServerError::COMM_FAIL));
        EXPECT_EQ(countRequests(device.frames(), from, kTested), 2u);
        // An empty line string means the case checks no log output.
        if (*c.line) {
            EXPECT_EQ(logCount(fmt::format(c.line, port)), 2u);
        }
    }
}

TEST_F(LinkTest, NoiseOnTheLineBeforeTheOpenIsCleanedAway) {
    std::vector<std::uint8_t> noise;
    // Forty bytes, 00 to 27 in hex, written before the link opens so they wait on the line.
    for (std::uint8_t b = 0; b < 40; ++b) noise.push_back(b);
    device.write(noise);
    startLink(linkSettings(kPrimary));
    auto result = link->send({{"command", kFollowUp}});
    EXPECT_FALSE(resultOf(result).error);
    // The cleaner consumed the noise at the open: byte 00 is logged once by it, and no bytes were
    // dropped as stale later.
    EXPECT_EQ(logCount(fmt::format("trace '{}' : Cleaner: BYTE 00 received", port())), 1u);
    for (const auto& line : hartLog.lines()) EXPECT_EQ(line.find("[DROP"), std::string::npos) << line;
}

// On a modem port the recorder sees DTR+ and RTS- at first, then one RTS+/RTS- pair per write, so
// two sends give six calls. A socat link sees no line calls at all.
TEST_F(LinkTest, RtsKeysEachWriteUnlessThePortIsASocatLink) {
    const struct {
        const char* name;
        bool socat;
        std::vector<std::string> lines;
    } cases[] = {
        {"a modem port", false, {"DTR+", "RTS-", "RTS+", "RTS-", "RTS+", "RTS-"}},
        {"a socat link", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh recorder per case, so each case's calls are compared on their own.
        lines = std::make_shared<RecordingModemLines>();
        auto settings = linkSettings(kPrimary);
        if (c.socat) settings.serialPortSettings.name = socatPath();
        startLink(settings);
        for (int i = 0; i < 2; ++i) {
            auto result = link->send({{"command", kFollowUp}});
            EXPECT_FALSE(resultOf(result).error);
        }
        // The link is destroyed before the calls are compared, so the recording is complete.
        link.reset();
        EXPECT_EQ(lines->calls(), c.lines);
    }
}

}  // namespace
}  // namespace tarvel::test
