#pragma once
// A HART data link on a pseudo-terminal with the simulated field device at the far end, the
// "HartDriver" and "CommManager" lines recorded, and the timing checked from the device's time
// stamps. After every test: no critical line and no loop restart unless the test provoked them.

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <map>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "HartLink.h"
#include "HartTestSupport.h"
#include "RecordingModemLines.h"
#include "base/Loggers.h"
#include "communication/hart/HartTiming.h"
#include "support/FakeFieldDevice.h"
#include "support/LogCapture.h"
#include "support/PseudoTerminal.h"
#include "support/TempDir.h"

namespace tarvel::test {

using Device = FakeFieldDevice;
using Kind = FakeFieldDevice::Kind;
using communication_server::CommunicationServerError;
namespace timing = communication_server::hart_modem::timing;

constexpr int kSecondary = 0;
constexpr int kPrimary = 1;

inline double millis(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}
inline double millis(int micros) { return micros / 1000.0; }

/// One interval between two frames on the line and the figure the data link should give it.
struct Interval {
    std::string kind;  ///< e.g. "answer -> request"
    double expectedMs;
    double measuredMs;
};

/// How much later than its figure the median of a kind of interval may be, in ms.
inline constexpr double kMedianSlackMs = 40;

/// Each kind of interval: its median within [-5, +40] ms of the figure, every single one within
/// [-30, +150] ms. Timers are never early; the slack above is for a busy machine.
inline void expectTiming(const std::vector<Interval>& intervals) {
    std::vector<std::pair<std::string, double>> kinds;
    for (const auto& i : intervals) {
        EXPECT_GE(i.measuredMs, i.expectedMs - 30) << i.kind;
        EXPECT_LE(i.measuredMs, i.expectedMs + 150) << i.kind;
        if (std::find(kinds.begin(), kinds.end(), std::make_pair(i.kind, i.expectedMs)) == kinds.end()) {
            kinds.emplace_back(i.kind, i.expectedMs);
        }
    }
    for (const auto& [kind, expected] : kinds) {
        std::vector<double> measured;
        for (const auto& i : intervals) {
            if (i.kind == kind && i.expectedMs == expected) measured.push_back(i.measuredMs);
        }
        std::sort(measured.begin(), measured.end());
        const auto middle = measured.size() / 2;
        const double median = measured.size() % 2 ? measured[middle] : (measured[middle - 1] + measured[middle]) / 2;
        EXPECT_GE(median, expected - 5) << kind << " median";
        EXPECT_LE(median, expected + kMedianSlackMs) << kind << " median";
    }
}

/// The tested master's traffic from frame `from` on: each request after the first, with the
/// time since the frame before it (the previous request, or the device's answer).
inline std::vector<std::pair<Kind, double>> requestGaps(const std::vector<Device::Frame>& frames, std::size_t from) {
    std::vector<std::pair<Kind, double>> gaps;
    const Device::Frame* previous = nullptr;
    for (auto i = from; i < frames.size(); ++i) {
        const auto& frame = frames[i];
        if (frame.kind != Kind::REQUEST && frame.kind != Kind::ANSWER) continue;
        if (frame.kind == Kind::REQUEST && previous) gaps.emplace_back(previous->kind, millis(frame.time - previous->time));
        previous = &frame;
    }
    return gaps;
}

/// How long after RTS was raised for it the device received each request, by frame index.
/// Each write raises RTS once and reaches the device as one request.
inline std::map<std::size_t, std::chrono::steady_clock::duration> deliveryTimes(const std::vector<Device::Frame>& frames,
                                                                              const RecordingModemLines& lines) {
    std::vector<std::chrono::steady_clock::time_point> rtsOn;
    for (const auto& made : lines.timedCalls()) {
        if (made.line == "RTS+") rtsOn.push_back(made.time);
    }
    std::map<std::size_t, std::chrono::steady_clock::duration> times;
    std::size_t request = 0;
    for (std::size_t i = 0; i < frames.size() && request < rtsOn.size(); ++i) {
        if (frames[i].kind == Kind::REQUEST) times[i] = frames[i].time - rtsOn[request++];
    }
    return times;
}

/// Whether the pseudo-terminal was slow to hand over a request: received more than 10 ms after
/// RTS was raised for it. The kernel passes pty bytes on through a worker thread, which a busy
/// machine can hold back for tens of milliseconds; a serial line has no such delay, and a
/// request received late makes the interval that starts with it look short, and the one that
/// ends with it long.
inline bool deliveredLate(std::chrono::steady_clock::duration delivery) {
    return delivery > std::chrono::milliseconds(10);
}

/// The same for any request from frame `from` on.
inline bool deliveredLate(const std::vector<Device::Frame>& frames, std::size_t from, const RecordingModemLines& lines) {
    for (const auto& [index, delivery] : deliveryTimes(frames, lines)) {
        if (index >= from && deliveredLate(delivery)) return true;
    }
    return false;
}

/// Whether any of `gaps` came later than the medians of expectTiming allow for its interval.
inline bool expiredLate(const std::vector<std::pair<Kind, double>>& gaps, const std::vector<Interval>& expected) {
    for (std::size_t i = 0; i < gaps.size() && i < expected.size(); ++i) {
        if (gaps[i].second > expected[i].expectedMs + kMedianSlackMs) return true;
    }
    return false;
}

/// What the device wrote last before frame `index`, or nullptr.
inline const Device::Frame* lastWrittenBefore(const std::vector<Device::Frame>& frames, std::size_t index) {
    for (auto i = index; i-- > 0;) {
        if (frames[i].kind != Kind::REQUEST && frames[i].kind != Kind::BAD_FRAME) return &frames[i];
    }
    return nullptr;
}

inline std::size_t countRequests(const std::vector<Device::Frame>& frames, std::size_t from, int command) {
    return static_cast<std::size_t>(std::count_if(frames.begin() + static_cast<long>(from), frames.end(), [&](const auto& f) {
        return f.kind == Kind::REQUEST && f.command() == command;
    }));
}

/// The result of a request, waited for with a limit; one that never comes fails the test
/// instead of hanging it.
inline communication_server::TaskResult resultOf(std::future<communication_server::TaskResult>& future,
                                                 std::chrono::seconds limit = std::chrono::seconds(30)) {
    if (future.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "no result within " << limit.count() << " s";
        return {std::string(), make_error_code(CommunicationServerError::IMPOSSIBLE_ERROR)};
    }
    return future.get();
}

inline std::error_code commError(CommunicationServerError error) { return make_error_code(error); }

class LinkTest : public ::testing::Test {
protected:
    using Settings = HartLink::Settings;
    using State = HartLink::State;

    void TearDown() override {
        link.reset();
        if (!criticalExpected) {
            for (const auto& line : hartLog.lines()) EXPECT_NE(line.rfind("critical", 0), 0u) << line;
        }
        for (const auto& line : commLog.lines()) EXPECT_EQ(line.find("restarted"), std::string::npos) << line;
    }

    Settings linkSettings(int masterAddress = kPrimary, int retries = 3) const {
        Settings settings;
        settings.serialPortSettings.name = pty.path();
        settings.masterAddress = masterAddress;
        settings.retries = retries;
        return settings;
    }

    /// Makes the link and opens it; the first turn to send comes after the line has been
    /// quiet for RT1.
    void startLink(const Settings& settings) {
        link = std::make_unique<HartLink>(settings, lines);
        ASSERT_EQ(link->open(), std::error_code());
    }

    /// A second name of the pseudo-terminal, as socat makes them: a channel on a port whose name
    /// holds "socat" and whose flow control is "rts_cts" leaves the modem lines alone.
    std::string socatPath() {
        const auto link = (links / "socat-ttyHART").string();
        std::filesystem::create_symlink(pty.path(), link);
        return link;
    }

    std::size_t logCount(const std::string& line) const { return hartLog.count(line); }
    /// Waits until `line` has been logged `count` times.
    bool waitForLog(const std::string& line, std::size_t count = 1) const {
        return hartLog.waitForCount(line, count, std::chrono::seconds(20));
    }
    std::string port() const { return pty.path(); }

    PseudoTerminal pty;
    TempDir links;
    LogCapture hartLog{zef_server::loggers::hartDriver(), 20000};
    LogCapture commLog{zef_server::loggers::commManager(), 2000};
    Device device{pty.master()};
    std::shared_ptr<RecordingModemLines> lines = std::make_shared<RecordingModemLines>();
    std::unique_ptr<HartLink> link;
    bool criticalExpected = false;
};

}  // namespace tarvel::test
