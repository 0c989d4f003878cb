// The sender on a pseudo-terminal: the frame on the line, RTS around it, the transmission wait,
// the attempts of a request and how each request ends.

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "HartLink.h"
#include "HartTestSupport.h"
#include "LinkFixture.h"
#include "LoopThread.h"
#include "ModemEvents.h"
#include "RecordingModemLines.h"
#include "base/Loggers.h"
#include "communication/hart/HartModemSender.h"
#include "support/LogCapture.h"
#include "support/PseudoTerminal.h"

namespace tarvel::test {
namespace {

using communication_server::comm_port::HartModemCommPortWrapper;
using communication_server::hart_modem::HartModemChannelSettings;
using communication_server::hart_modem::HartModemSender;
using communication_server::hart_modem::HartSendQueue;
using communication_server::hart_protocol::HartMessage;
using communication_server::hart_protocol::HartParser;
using Type = ModemEvents::Type;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Ten bytes on the wire, five 0xFF preambles and then the message; pendingRequest and the resend
// test read exactly this many bytes back from the pseudo-terminal.
const auto kRequestFrame = hexBytes("FF FF FF FF FF 02 80 00 00 82");  // command 0 from a primary master

// Feeds a complete hex frame, check byte included, through a parser tolerating five stray bytes
// and returns the decoded message, used both as an answer handed to the sender and as the expected
// JSON in the log.
HartMessage frameOf(const std::string& hex) {
    HartParser parser(5);
    feed(parser, hexBytes(hex));
    return parser.getMessage();
}

// Port, sender and queue are only touched inside loop.run, so they live on the loop thread; pty is
// declared first and is therefore destroyed last, after the loop thread.
class Sender : public ::testing::Test {
protected:
    // The pty path and master address go into settings before the loop task runs, and the port is
    // opened before the sender is constructed with it.
    Sender() {
        settings.serialPortSettings.name = pty.path();
        settings.masterAddress = kPrimary;
        loop.run([this] {
            port = std::make_unique<HartModemCommPortWrapper>(loop.context(), lines);
            port->open(settings.serialPortSettings);
            sender = std::make_unique<HartModemSender>(loop.context(), *port, queue, settings);
        });
    }
    // The sender is reset before the port it was built with, both on the loop thread, and the
    // queued tasks are released there as well.
    ~Sender() override {
        loop.run([this] {
            sender.reset();
            port.reset();
            queue.clear();
        });
    }

    /// Queues a request for command 0 with the given retries; its future.
    std::future<communication_server::TaskResult> queueRequest(int retries = 3) {
        // A structured binding cannot be captured by name in a C++17 lambda, hence the
        // init-capture; retries goes into the shared settings on the loop thread together with the
        // push.
        auto [task, future] = HartLink::makeTask({{"command", 0}});
        loop.run([&, task = task] {
            settings.retries = retries;
            queue.push_back(task);
        });
        // A structured binding is not moved implicitly on return.
        return std::move(future);
    }
    void runSender() {
        loop.run([this] { sender->runSender(events.handler()); });
    }
    /// Queues a request and sends it: it then waits for its answer.
    std::future<communication_server::TaskResult> pendingRequest(int retries) {
        auto future = queueRequest(retries);
        // Counting from the events already seen lets this run mid-test: exactly one new event must
        // arrive, and it must be MESSAGE_SENT.
        const auto before = events.all().size();
        runSender();
        EXPECT_TRUE(events.waitFor(before + 1));
        EXPECT_EQ(events.all().back(), Type::MESSAGE_SENT);
        // Receiving drains the ten bytes, so a later receive sees only a resend.
        EXPECT_EQ(pty.receive(kRequestFrame.size()), kRequestFrame);
        return future;
    }
    // line holds one {} for the pty path; fmt::runtime is needed because the format string is only
    // known at run time.
    std::size_t logged(const std::string& line) const { return log.count(fmt::format(fmt::runtime(line), pty.path())); }
    static bool isReady(std::future<communication_server::TaskResult>& future) {
        return future.wait_for(0s) == std::future_status::ready;
    }

    PseudoTerminal pty;
    LogCapture log{zef_server::loggers::hartDriver(), 5000};
    ModemEvents events;
    // Shared because the port wrapper is constructed with it; the tests read back the DTR and RTS
    // switches it recorded, with their times.
    std::shared_ptr<RecordingModemLines> lines = std::make_shared<RecordingModemLines>();
    LoopThread loop;
    HartModemChannelSettings settings;
    HartSendQueue queue;
    std::unique_ptr<HartModemCommPortWrapper> port;
    std::unique_ptr<HartModemSender> sender;
};

TEST_F(Sender, WithNothingQueuedItHoldsTheLineForTwoCharacters) {
    const auto started = std::chrono::steady_clock::now();
    runSender();
    // With an empty queue the sender holds right away; the single TIMEOUT ends the hold, which
    // must last at least kHoldMicros and overrun it by at most 150 ms.
    EXPECT_TRUE(loop.run([this] { return sender->isHolding(); }));
    ASSERT_TRUE(events.waitFor(1));
    EXPECT_EQ(events.all(), std::vector<Type>{Type::TIMEOUT});
    const double held = millis(events.timeOf(0) - started);
    EXPECT_GE(held, millis(timing::kHoldMicros));
    EXPECT_LE(held, millis(timing::kHoldMicros) + 150);
    EXPECT_FALSE(loop.run([this] { return sender->isHolding(); }));

    // stop in the same loop task as runSender cancels the new hold, so no second TIMEOUT follows.
    loop.run([this] {
        sender->runSender(events.handler());
        sender->stop();
    });
    std::this_thread::sleep_for(60ms);  // past the hold
    EXPECT_EQ(events.all().size(), 1u);
}

TEST_F(Sender, TheFrameGoesOutWithRtsRaisedForItsWholeTimeOnTheLine) {
    auto result = queueRequest();
    runSender();
    EXPECT_EQ(pty.receive(kRequestFrame.size()), kRequestFrame);
    ASSERT_TRUE(events.waitFor(1));
    EXPECT_EQ(events.all(), std::vector<Type>{Type::MESSAGE_SENT});

    // The first two switches come before the send; entries 2 and 3, RTS+ to RTS-, bound the time
    // on the line.
    const auto switches = lines->timedCalls();
    ASSERT_EQ(lines->calls(), (std::vector<std::string>{"DTR+", "RTS-", "RTS+", "RTS-"}));
    // Ten characters: the five preambles count.
    expectTiming({{"RTS raised", 10 * timing::kCharacterMicros / 1000.0, millis(switches[3].time - switches[2].time)}});
    EXPECT_EQ(logged("trace '{}' : RTS ON"), 1u);
    EXPECT_EQ(logged("info '{}' <= [STX, PRIMARY] FF,FF,FF,FF,FF,02,80,00,00,82"), 1u);
    EXPECT_EQ(logged("trace '{}' : RTS OFF"), 1u);
    // Two preambles give the same JSON as the five sent, since the parsed message starts at the
    // delimiter.
    EXPECT_EQ(log.count(fmt::format("trace '{}' : MESSAGE SENT:\n{}", pty.path(),
                                    Json(frameOf("FF FF 02 80 00 00 82")).dump(2))),
              1u);
    EXPECT_FALSE(isReady(result));
}

TEST_F(Sender, EveryCountedAttemptUsesOneRetryAndTheLastFailsTheRequest) {
    // Retries 3 allows four counted attempts: each badResponse logs the retries left, and the one
    // at 0 is exhausted and fails the request with COMM_FAIL.
    auto result = pendingRequest(3);
    for (const auto* expected : {"retries 3, exhausted false", "retries 2, exhausted false",
                                 "retries 1, exhausted false", "retries 0, exhausted true"}) {
        EXPECT_FALSE(isReady(result));
        loop.run([this] { sender->badResponse(); });
        EXPECT_EQ(logged(std::string("trace '{}' : badResponse: ") + expected), 1u);
    }
    EXPECT_EQ(resultOf(result).error, commError(CommunicationServerError::COMM_FAIL));
    EXPECT_FALSE(loop.run([this] { return sender->hasPendingMessage(); }));
}

TEST_F(Sender, AnswersEndTheRequestByThePairingRules) {
    const auto paired = "FF FF 06 80 00 02 00 00 84";
    const auto pairedError = "FF FF 06 80 00 02 80 00 04";  // response code 0x80
    const auto otherCommand = "FF FF 06 80 01 02 00 00 85";
    // retries counts extra attempts, so 1 allows two answers; a paired answer with response code
    // 0x80 ends the request without error, the code in data, while an unpaired one on the last
    // attempt gives COMM_ERROR.
    const struct {
        const char* name;
        int retries;
        std::vector<const char*> answers;  ///< the last one ends the request
        std::error_code error;
        std::vector<int> data;
    } cases[] = {
        {"paired", 0, {paired}, {}, {0, 0}},
        {"paired with a communication error, on the last attempt", 1, {pairedError, pairedError}, {}, {0x80, 0}},
        {"unpaired on the last attempt", 1, {otherCommand, otherCommand}, commError(CommunicationServerError::COMM_ERROR), {}},
        {"unpaired, then paired", 1, {otherCommand, paired}, {}, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = pendingRequest(c.retries);
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            EXPECT_FALSE(isReady(result));
            const auto answer = frameOf(c.answers[i]);
            loop.run([&] { sender->response(answer); });
        }
        const auto ended = resultOf(result);
        EXPECT_EQ(ended.error, c.error);
        if (c.error) continue;
        // Only data changes between the cases that succeed.
        const Json protocolData = {{"address", {0}}, {"burstMode", 0}, {"command", 0},
                                   {"data", c.data}, {"expansion", Json::array()}, {"masterAddress", 1}};
        EXPECT_EQ(ended.value, Json({{"channelId", 7}, {"protocolData", protocolData}}).dump(2));
    }
}

TEST_F(Sender, DropOneResponseFailsTheNextQueuedRequestUnsent) {
    auto result = queueRequest();
    // The first queued request fails before anything is written and leaves the queue; a second
    // call on an empty queue does nothing, and the pty stays silent for 50 ms.
    loop.run([this] { sender->dropOneResponse(); });
    EXPECT_EQ(resultOf(result).error, commError(CommunicationServerError::COMM_ERROR));
    EXPECT_TRUE(loop.run([this] { return queue.empty(); }));
    loop.run([this] { sender->dropOneResponse(); });  // nothing left: nothing happens
    EXPECT_TRUE(pty.receive(1, 50ms).empty());
}

TEST_F(Sender, AStopWhileTransmittingRaisesNothingDropsRtsAndFailsTheRequest) {
    auto result = queueRequest();
    // Both calls share one loop task, so RTS has already gone up when stop drops it, the request
    // fails with COMM_ERROR, and MESSAGE_SENT never comes.
    loop.run([this] {
        sender->runSender(events.handler());
        sender->stop();  // within the transmission wait
    });
    EXPECT_EQ(resultOf(result).error, commError(CommunicationServerError::COMM_ERROR));
    EXPECT_EQ(lines->calls(), (std::vector<std::string>{"DTR+", "RTS-", "RTS+", "RTS-"}));
    std::this_thread::sleep_for(150ms);  // past the transmission wait
    EXPECT_TRUE(events.all().empty());
}

TEST_F(Sender, AHeldRequestIsWrittenAgainUnchanged) {
    // One badResponse with retries 1 keeps the request held; the next runSender writes the same
    // ten bytes, and waitFor(2) counts the first send plus the new event.
    auto result = pendingRequest(1);
    loop.run([this] { sender->badResponse(); });
    runSender();
    ASSERT_TRUE(events.waitFor(2));
    EXPECT_EQ(pty.receive(kRequestFrame.size()), kRequestFrame);
    loop.run([this] { sender->response(frameOf("FF FF 06 80 00 02 00 00 84")); });
    EXPECT_FALSE(resultOf(result).error);
}

}  // namespace
}  // namespace tarvel::test
