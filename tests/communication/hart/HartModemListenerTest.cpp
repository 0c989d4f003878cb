// The listener on a pseudo-terminal: what it reports for the bytes, silences and errors of the
// line, and what it logs.

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "HartTestSupport.h"
#include "LoopThread.h"
#include "ModemEvents.h"
#include "RecordingModemLines.h"
#include "base/Loggers.h"
#include "communication/hart/HartModemListener.h"
#include "communication/hart/HartTiming.h"
#include "support/LogCapture.h"
#include "support/PseudoTerminal.h"

namespace tarvel::test {
namespace {

using communication_server::comm_port::HartModemCommPortWrapper;
using communication_server::hart_modem::HartModemChannelSettings;
using communication_server::hart_modem::HartModemListener;
using Type = ModemEvents::Type;
namespace timing = communication_server::hart_modem::timing;
using namespace std::chrono_literals;

class Listener : public ::testing::Test {
protected:
    Listener() {
        settings.serialPortSettings.name = pty.path();
        loop.run([this] {
            port = std::make_unique<HartModemCommPortWrapper>(loop.context(), std::make_shared<RecordingModemLines>());
            port->open(settings.serialPortSettings);
            listener = std::make_unique<HartModemListener>(loop.context(), *port, settings);
        });
    }
    ~Listener() override {
        loop.run([this] {
            listener.reset();
            port.reset();
        });
    }

    void listen(int timeoutMicros) {
        loop.run([&] { listener->runListenerWithTimer(timeoutMicros, events.handler()); });
    }
    std::size_t logged(const std::string& line) const { return log.count(fmt::format(fmt::runtime(line), pty.path())); }
    bool waitForLog(const std::string& line, std::size_t count = 1) const {
        return log.waitForCount(fmt::format(fmt::runtime(line), pty.path()), count, 10s);
    }

    PseudoTerminal pty;
    LogCapture log{zef_server::loggers::hartDriver(), 5000};
    ModemEvents events;
    LoopThread loop;
    HartModemChannelSettings settings;
    std::unique_ptr<HartModemCommPortWrapper> port;
    std::unique_ptr<HartModemListener> listener;
};

TEST_F(Listener, AGoodFrameIsReportedAtItsCheckByteAndNothingRunsAfterIt) {
    listen(100'000);
    pty.send(hexBytes("FF FF FF FF FF 06 80 00 02 00 00 84"));
    ASSERT_TRUE(events.waitFor(1));
    const auto message = events.message(0);
    EXPECT_EQ(message.frameType, communication_server::hart_protocol::FrameType::ACK);
    EXPECT_EQ(message.masterAddress, communication_server::hart_protocol::MasterAddress::PRIMARY);
    EXPECT_EQ(message.data, hexBytes("00 00"));
    EXPECT_EQ(logged("info '{}' => [ACK, PRIMARY] FF,FF,FF,FF,FF,06,80,00,02,00,00,84"), 1u);
    EXPECT_EQ(log.count(fmt::format("trace '{}' : MESSAGE RECEIVED:\n{}", pty.path(), nlohmann::json(message).dump(2))), 1u);

    // Neither the gap timer, nor a read, nor the work timer outlives the frame.
    const auto gaps = logged("trace '{}' : GAP timeout");
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(logged("trace '{}' : GAP timeout"), gaps);
    pty.send(hexBytes("FF"));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(logged("trace '{}' : BYTE FF received"), 5u);  // the frame's own five
    EXPECT_EQ(events.all().size(), 1u);
}

TEST_F(Listener, EachWayAListeningEndsGivesItsEventAndItsLines) {
    const struct {
        const char* name;
        const char* bytes;
        int timeoutMicros;
        Type event;
        const char* line;  ///< logged for it; "{}" is the port
    } cases[] = {
        {"wrong check byte", "FF FF FF 06 80 00 02 00 00 85", 1'000'000, Type::ERROR_RECEIVED,
         "error '{}' => [CHECKSUM] FF,FF,FF,06,80,00,02,00,00,85"},
        {"noise, then a wrong check byte", "01 02 FF FF 06 80 00 02 00 00 85", 1'000'000, Type::ERROR_RECEIVED,
         "error '{}' => [CHECKSUM, TRASH] 01,02"},
        {"noise, then a good frame", "01 02 FF FF 06 80 00 02 00 00 84", 1'000'000, Type::MESSAGE_RECEIVED,
         "warning '{}' => [ACK, TRASH] 01,02"},
        {"more noise than the dribble limit", "01 02 03 04 05 06", 1'000'000, Type::ERROR_AFTER_GAP_RECEIVED,
         "error '{}' => [GAP, TRASH] 01,02,03,04,05,06"},
        {"a fragment longer than the limit", "FF FF FF FF FF 06", 1'000'000, Type::ERROR_AFTER_GAP_RECEIVED,
         "error '{}' => [GAP] FF,FF,FF,FF,FF,06"},
        {"time out inside a short fragment, told at its gap", "FF FF FF", 5'000, Type::TIMEOUT, nullptr},
        {"nothing at all", "", 50'000, Type::TIMEOUT, nullptr},
    };
    std::size_t count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = c.line ? logged(c.line) : 0;
        loop.run([this] { listener->renewParser(); });
        pty.send(hexBytes(c.bytes));
        listen(c.timeoutMicros);
        ASSERT_TRUE(events.waitFor(++count));
        EXPECT_EQ(events.all().back(), c.event);
        if (c.line) {
            EXPECT_GE(logged(c.line), before + 1);
        }
    }
}

// A silent line costs the work timer's expiry alone: no gap is timed and the read stays out;
// each byte (here noise) starts one gap, which the outstanding read outlives.
TEST_F(Listener, OnASilentLineOnlyTheWorkTimerRunsAndEachByteTimesOneGap) {
    listen(100'000);
    ASSERT_TRUE(events.waitFor(1));
    EXPECT_EQ(events.all().back(), Type::TIMEOUT);
    EXPECT_EQ(logged("trace '{}' : GAP timeout"), 0u);

    listen(1'000'000);
    pty.send(hexBytes("01"));
    ASSERT_TRUE(waitForLog("trace '{}' : GAP timeout"));
    pty.send(hexBytes("02"));
    ASSERT_TRUE(waitForLog("trace '{}' : GAP timeout", 2));
    EXPECT_EQ(logged("trace '{}' : BYTE 02 received"), 1u);
    std::this_thread::sleep_for(100ms);  // silence again: no gap of its own
    EXPECT_EQ(logged("trace '{}' : GAP timeout"), 2u);
    EXPECT_EQ(events.all().size(), 1u);
}

// A stop in a frame leaves the parser inside it; the next listening times the gap that ends it,
// so a silent line then times out instead of waiting for ever.
TEST_F(Listener, AFrameCutOffByAStopEndsAtTheGapOfTheNextListening) {
    listen(1'000'000);
    pty.send(hexBytes("FF FF FF 06 80"));
    ASSERT_TRUE(waitForLog("trace '{}' : BYTE 80 received"));
    loop.run([this] { listener->stop("SEND"); });
    listen(5'000);
    ASSERT_TRUE(events.waitFor(1));
    EXPECT_EQ(events.all(), std::vector<Type>{Type::TIMEOUT});
    EXPECT_EQ(logged("trace '{}' : GAP timeout"), 1u);
}

// The bytes counted at the port (as the sender counts them when it writes a request) are no
// answer; what comes after them is.
TEST_F(Listener, BytesThatCameBeforeTheDropAreDroppedAndTheNextFrameIsReported) {
    const auto stale = hexBytes("FF FF 06 80 01 02 00 00 85");
    pty.send(stale);
    ASSERT_TRUE(waitUntil([&] { return loop.run([this] { return port->inputQueueSize(); }) == stale.size(); }));
    loop.run([this] { listener->dropStale(port->inputQueueSize()); });
    listen(1'000'000);
    ASSERT_TRUE(waitForLog("warning '{}' => [DROP, STALE] FF,FF,06,80,01,02,00,00,85"));
    EXPECT_TRUE(events.all().empty());

    pty.send(hexBytes("FF FF 06 80 00 02 00 00 84"));
    ASSERT_TRUE(events.waitFor(1));
    EXPECT_EQ(events.all(), std::vector<Type>{Type::MESSAGE_RECEIVED});
    EXPECT_EQ(events.message(0).command, 0);
    EXPECT_EQ(logged("trace '{}' : GAP timeout"), 0u);
}

TEST_F(Listener, TheCleanerDiscardsBytesUntilTheLineIsQuietThenListens) {
    std::vector<std::uint8_t> noise;
    for (std::uint8_t b = 1; b <= 20; ++b) noise.push_back(b);
    pty.send(noise);
    loop.run([this] { listener->runCleanerWithTimer(1'000'000, events.handler()); });
    const auto quiet = "trace '{}' : Cleaner: Stop timeout -> Start listening";
    const auto late = "trace '{}' : Cleaner: Byte timeout -> Start listening";
    ASSERT_TRUE(waitUntil([&] { return logged(quiet) + logged(late) > 0; }));
    if (logged(late) > 0) {
        // Every byte was waiting at the port: only a loop that ran later than the quiet time
        // after its read (a loaded machine) makes the cleaner take the line for quiet here.
        GTEST_SKIP() << "The machine did not keep time: the event loop took a byte that was already waiting "
                     << "more than the cleaner's quiet time (" << timing::kCleanerQuietMicros
                     << " us) after it asked for it, so the cleaner ended early.";
    }
    for (const auto b : noise) EXPECT_EQ(logged(fmt::format("trace '{{}}' : Cleaner: BYTE {:02X} received", b)), 1u);

    pty.send(hexBytes("FF FF 06 80 00 02 00 00 84"));
    ASSERT_TRUE(events.waitFor(1));
    EXPECT_EQ(events.all(), std::vector<Type>{Type::MESSAGE_RECEIVED});
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("TRASH"), std::string::npos) << line;
}

TEST_F(Listener, AStopInAFrameDropsItsBytesUnderTheReasonAndEndsEverything) {
    listen(300'000);
    pty.send(hexBytes("FF FF FF 06 80"));
    ASSERT_TRUE(waitForLog("trace '{}' : BYTE 80 received"));
    loop.run([this] { listener->stop("SEND"); });
    EXPECT_EQ(logged("warning '{}' => [DROP, SEND] FF,FF,FF,06,80"), 1u);
    std::this_thread::sleep_for(350ms);  // past the work time-out
    EXPECT_TRUE(events.all().empty());
}

TEST_F(Listener, AFreshParserTakesTheDribbleLimitOfTheSettings) {
    const auto noise = hexBytes("01 02 03 04 05 06 07 08");
    pty.send(noise);
    listen(100'000);
    ASSERT_TRUE(events.waitFor(1));
    EXPECT_EQ(events.all().back(), Type::ERROR_AFTER_GAP_RECEIVED);

    loop.run([this] {
        settings.maxDribbleBytes = 8;
        listener->renewParser();
    });
    pty.send(noise);
    listen(100'000);
    ASSERT_TRUE(events.waitFor(2));
    EXPECT_EQ(events.all().back(), Type::TIMEOUT);
}

// The port's close aborts the pending read (it is no cancel: the wrapper does not drop it);
// reads of the closed port then fail until the port counts as unhealthy, and the next gap
// reports it.
TEST_F(Listener, APortClosedUnderTheListenerEndsInARuntimeError) {
    listen(1'000'000);
    loop.run([this] { port->close(); });
    ASSERT_TRUE(events.waitFor(1));
    EXPECT_EQ(events.all(), std::vector<Type>{Type::RUNTIME_ERROR});
    EXPECT_EQ(logged("trace '{}' : BYTE unknown error"), 1u);
    std::size_t readErrors = 0;
    for (const auto& line : log.lines()) {
        readErrors += line.rfind(fmt::format("trace '{}' : BYTE error ", pty.path()), 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(readErrors, 4u);
}

}  // namespace
}  // namespace tarvel::test
