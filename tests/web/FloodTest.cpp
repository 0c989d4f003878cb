// Honest clients beside floods of the kinds that once held the server: pings and file requests on
// new connections and on one kept-alive connection, and a write of 50 KB, are each answered
// within a second or two, whatever the flood holds; an honest upload at a modem's pace beside
// uploads that take the memory budget waits its turn and is answered, never reset. The limits are
// shortened and the bound on connections narrowed, so that a flood takes a few dozen connections.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "WebFixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tarvel::test::becomes;
using tarvel::test::bodyOf;
using tarvel::test::exchangeLater;
using tarvel::test::kPing;
using tarvel::test::kPong;
using tarvel::test::RawConnection;
using tarvel::test::rpc;
using tarvel::test::statusOf;

using FloodTest = tarvel::test::WebFixture;

/// Connections that send `opening`, then `trickle` every `interval`, each opened anew once the
/// server closes it; one thread tends them, reading what the server sends unless told not to.
/// They are opened anew at 100 a second at most.
class Flood {
public:
    Flood(int port, int count, std::string opening, std::string trickle, std::chrono::milliseconds interval,
          bool reads = true)
        : port(port), opening(std::move(opening)), trickle(std::move(trickle)), reads(reads) {
        for (int i = 0; i < count; ++i) connections.push_back(open());
        tender = std::async(std::launch::async, [this, interval] {
            auto next = Clock::now() + interval;
            while (running) {
                const bool trickleNow = !this->trickle.empty() && Clock::now() >= next;
                if (trickleNow) next += interval;
                int reopenings = 2;
                for (auto& c : connections) {
                    if (!this->reads) continue;  // a client that never reads does nothing more
                    if (c->closed) {
                        if (reopenings > 0) {
                            --reopenings;
                            c = open();
                        }
                    } else if (c->readable(0ms)) {
                        (void)c->receive(65536, 0ms);  // a reply, or the close
                    } else if (trickleNow) {
                        (void)c->send(this->trickle);
                    }
                }
                std::this_thread::sleep_for(20ms);  // the flood's pace
            }
        });
    }
    ~Flood() {
        running = false;
        tender.get();
    }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

private:
    std::unique_ptr<RawConnection> open() const {
        auto c = std::make_unique<RawConnection>(port);
        if (!opening.empty()) (void)c->send(opening);
        return c;
    }

    int port;
    std::string opening;
    std::string trickle;
    bool reads;
    std::vector<std::unique_ptr<RawConnection>> connections;
    std::atomic<bool> running{true};
    std::future<void> tender;
};

/// The time a request on `connection` takes to be answered 200 with `expected` in it, or nothing
/// (a failure added) when it was not within 10 s. A kept-alive connection that the server closed
/// before any reply came is opened anew and the request sent again, as a browser does.
std::optional<std::chrono::milliseconds> answerTime(std::unique_ptr<RawConnection>& connection, int port,
                                                    const std::string& request, const std::string& expected) {
    const auto sent = Clock::now();
    connection->send(request);
    auto reply = connection->receiveReply(10s);
    if (reply.empty() && connection->closed) {
        connection = std::make_unique<RawConnection>(port);
        connection->send(request);
        reply = connection->receiveReply(10s);
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
    if (statusOf(reply) != 200 || reply.find(expected) == std::string::npos) {
        ADD_FAILURE() << "answered after " << took.count() << " ms: " << reply.substr(0, 300);
        return std::nullopt;
    }
    return took;
}

std::optional<std::chrono::milliseconds> answerTime(int port, const std::string& request, const std::string& expected) {
    auto connection = std::make_unique<RawConnection>(port);
    return answerTime(connection, port, request, expected);
}

const std::string kGetIndex = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
const std::string kWrite = rpc(nlohmann::json{{"jsonrpc", "2.0"}, {"method", "writeSettings"}, {"id", 1},
                                              {"params", {{"section", "honest"}, {"settings", std::string(50000, 'w')}}}}
                                   .dump());

/// An honest client for a while: pings and the index on new connections and on one kept-alive
/// connection, every 200 ms, then a write of 50 KB; the longest any took.
std::chrono::milliseconds honestClient(int port, int rounds = 5) {
    std::chrono::milliseconds longest{};
    const auto note = [&](std::optional<std::chrono::milliseconds> took) {
        if (took) longest = std::max(longest, *took);
    };
    auto kept = std::make_unique<RawConnection>(port);
    for (int i = 0; i < rounds; ++i) {
        note(answerTime(port, rpc(kPing), kPong));
        note(answerTime(port, kGetIndex, "<p>index</p>"));
        note(answerTime(kept, port, rpc(kPing), kPong));
        note(answerTime(kept, port, kGetIndex, "<p>index</p>"));
        std::this_thread::sleep_for(200ms);  // the client's pace
    }
    note(answerTime(port, kWrite, R"("result":{"value":null})"));
    return longest;
}

tarvel::web_server::ServingLimits floodLimits() {
    tarvel::web_server::ServingLimits limits;
    limits.maxConnections = 24;
    limits.headDeadline = 4s;
    limits.idleDeadline = 4s;
    limits.stallLimit = 2s;
    limits.longestPause = 4s;
    return limits;
}

// Each flood holds as many connections as the bound or more, so that the honest ones are served
// only if the flood's make room for them.
TEST_F(FloodTest, HonestRequestsAreServedBesideEachFlood) {
    tarvel::helpers::writeTextFile(dir / "Html" / "large.bin", std::string(24u << 20, 'x'));
    ASSERT_TRUE(start(floodLimits()));
    const std::string post = "POST /rpc HTTP/1.1\r\nHost: localhost\r\n";
    std::string largeLines;  // in lines of 5 KB: a head of 20 KB
    for (int i = 0; i < 4; ++i) largeLines += "X-Large-" + std::to_string(i) + ": " + std::string(5000, 'x') + "\r\n";
    struct Case {
        const char* name;
        int connections;
        std::string opening;
        std::string trickle;
        bool reads;
    };
    const Case cases[] = {
        {"heads trickled a line at a time", 48, post, "X-Slow: 1\r\n", true},
        {"one byte each, then nothing", 48, "G", "", true},
        {"nothing sent", 48, "", "", true},
        {"heads without their body", 48, post + "Content-Length: 1000\r\n\r\n", "", true},
        {"bodies trickled below the minimum rate", 48, post + "Content-Length: 1000\r\n\r\n{", " ", true},
        {"heads of 20 KB, then a line at a time", 48, post + largeLines, "X-Slow: 1\r\n", true},
        // Exactly the bound: clients that never read are not opened anew, so those beyond it,
        // closed to make room, would leave the table short of full before it is looked at.
        {"downloads of a large file never read", 24, "GET /large.bin HTTP/1.1\r\nHost: localhost\r\n\r\n", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Flood flood(port, c.connections, c.opening, c.trickle, 200ms, c.reads);
        ASSERT_TRUE(becomes([&] { return components->serving().connections() >= 24; })) << "the bound reached";
        EXPECT_LT(honestClient(port), 2500ms);
    }
}

// Slow commands hold no connection's place: with the long commands' share taken, the short ones
// are served beside them, and the long ones beyond it answered with a JSON-RPC error at once.
TEST_F(FloodTest, LongCommandsBeyondTheirShareAreRefusedAndShortOnesServedBeside) {
    tarvel::web_server::ServingLimits limits;
    limits.maxLongCommands = 3;
    ASSERT_TRUE(start(limits));
    const auto wait = rpc(R"({"jsonrpc":"2.0","method":"wait","id":1,"params":{"delay":3000}})");
    std::vector<std::future<std::string>> waits;
    for (int i = 0; i < 5; ++i) waits.push_back(exchangeLater(port, wait));

    // Two of the five are refused at once; three are held.
    const std::string busy = R"({"error":{"code":-32024,"message":"ZefServer, The server is busy"},"id":1,"jsonrpc":"2.0"})";
    const auto ready = [&] {
        return std::count_if(waits.begin(), waits.end(),
                             [](auto& w) { return w.wait_for(0ms) == std::future_status::ready; });
    };
    ASSERT_TRUE(becomes([&] { return ready() >= 2; }));
    EXPECT_EQ(ready(), 2);
    EXPECT_EQ(components->serving().longCommands(), 3u);
    for (auto& w : waits) {
        if (w.wait_for(0ms) != std::future_status::ready) continue;
        const auto reply = w.get();
        EXPECT_EQ(statusOf(reply), 200);
        EXPECT_NE(reply.find(busy), std::string::npos) << reply;
    }
    for (const auto* method : {"ping", "getServerVersion", "getChannels"}) {
        const auto time = answerTime(port, rpc(std::string(R"({"jsonrpc":"2.0","method":")") + method + R"(","id":1})"),
                                     R"("result")");
        ASSERT_TRUE(time.has_value()) << method;
        EXPECT_LT(time->count(), 1500) << method;
    }
    for (auto& w : waits) {
        if (w.valid()) {
            EXPECT_NE(w.get().find(R"("result":{"value":null})"), std::string::npos);
        }
    }
    // Their places are free again: a long command within its share runs.
    EXPECT_TRUE(answerTime(port, rpc(R"({"jsonrpc":"2.0","method":"wait","id":1,"params":{"delay":10}})"),
                           R"("result":{"value":null})")
                    .has_value());
    EXPECT_TRUE(becomes([&] { return components->serving().longCommands() == 0; })) << "given back with the reply";
}

// While there is room, a connection that has sent nothing keeps it for the head's deadline, as
// a browser's connection opened ahead does; then it is closed without a reply.
TEST_F(FloodTest, ASilentConnectionIsKeptForTheHeadsDeadlineWhileThereIsRoom) {
    auto limits = floodLimits();
    limits.headDeadline = 3s;
    ASSERT_TRUE(start(limits));
    RawConnection early(port);
    RawConnection overdue(port);
    const auto opened = Clock::now();
    EXPECT_FALSE(early.readable(1500ms)) << "closed before its deadline";  // the client's silence
    early.send(rpc(kPing));
    EXPECT_EQ(statusOf(early.receiveReply()), 200);

    EXPECT_EQ(overdue.receiveAll(10s), "");
    EXPECT_TRUE(overdue.closed);
    EXPECT_GE(Clock::now() - opened, 2500ms);
}

/// A writeSettings of `size` bytes of text sent at `bytesPerSecond` on a thread of its own.
struct PacedUpload {
    PacedUpload(int port, const std::string& section, std::size_t size, std::size_t bytesPerSecond) : connection(port) {
        request = rpc(nlohmann::json{{"jsonrpc", "2.0"}, {"method", "writeSettings"}, {"id", 1},
                                     {"params", {{"section", section}, {"settings", std::string(size, 'u')}}}}
                          .dump());
        sender = std::async(std::launch::async, [this, bytesPerSecond] {
            const std::size_t piece = bytesPerSecond / 10;
            for (std::size_t at = 0; at < request.size(); at += piece) {
                if (!connection.send(request.substr(at, piece))) return false;
                std::this_thread::sleep_for(100ms);  // the client's pace
            }
            return true;
        });
    }
    /// Whether it was sent whole, and the reply.
    std::pair<bool, std::string> result() {
        const bool sent = sender.get();
        return {sent, connection.receiveReply(60s)};
    }

    RawConnection connection;
    std::string request;
    std::future<bool> sender;
};

// Uploads above the minimum pace take the memory budget: the others are held back, an honest
// upload at a modem's pace among them, and answered once room comes, never reset; pings go by.
TEST_F(FloodTest, AnHonestUploadBesideUploadsThatTakeTheBudgetWaitsItsTurn) {
    tarvel::web_server::ServingLimits limits;
    limits.memoryBudget = 2u << 20;  // four uploads of 100 KB arriving at once
    ASSERT_TRUE(start(limits));
    std::vector<std::unique_ptr<PacedUpload>> uploads;
    for (int i = 0; i < 8; ++i) {
        uploads.push_back(std::make_unique<PacedUpload>(port, "flood" + std::to_string(i), 100000, 25000));
    }
    ASSERT_TRUE(becomes([&] { return components->requestMemory()->waiting() > 0; })) << "the budget taken";
    PacedUpload modem(port, "modem", 60000, 15000);
    for (int i = 0; i < 5; ++i) {
        const auto pinged = answerTime(port, rpc(kPing), kPong);
        ASSERT_TRUE(pinged.has_value());
        EXPECT_LT(pinged->count(), 2500);
        std::this_thread::sleep_for(200ms);  // the client's pace
    }
    const auto [sent, reply] = modem.result();
    EXPECT_TRUE(sent) << "reset while it was sent";
    EXPECT_EQ(statusOf(reply), 200) << reply.substr(0, 200);
    EXPECT_NE(reply.find(R"("result":{"value":null})"), std::string::npos);
    for (auto& upload : uploads) EXPECT_EQ(statusOf(upload->result().second), 200);
}

// Bodies that never end, sent fast enough to be well above the minimum pace, hold the whole
// budget and all wait for more: an honest upload at a modem's pace beside them is still taken in
// and answered, since of those waiting the one with least still to come goes first.
TEST_F(FloodTest, AnHonestUploadIsAnsweredBesideBodiesThatHoldTheBudgetAndNeverEnd) {
    tarvel::web_server::ServingLimits limits;
    limits.memoryBudget = 2u << 20;  // eight bodies of 64 KiB
    ASSERT_TRUE(start(limits));
    Flood endless(port, 8, "POST /rpc HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10000000\r\n\r\n[",
                  std::string(2500, ' '), 100ms);
    ASSERT_TRUE(becomes([&] { return components->requestMemory()->waiting() >= 7; })) << "the budget taken";
    PacedUpload modem(port, "modem", 60000, 15000);
    const auto [sent, reply] = modem.result();
    EXPECT_TRUE(sent) << "reset while it was sent";
    EXPECT_EQ(statusOf(reply), 200) << reply.substr(0, 200);
}

}  // namespace
