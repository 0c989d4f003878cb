// Honest clients beside floods that hold the server's places: each honest request is served
// within a second or two, however the flood holds on, and a connection given up to make room is
// answered where its head has arrived, never reset. The limits are shortened so that a flood
// takes a dozen connections.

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
using tarvel::test::exchangeLater;
using tarvel::test::kPing;
using tarvel::test::kPong;
using tarvel::test::RawConnection;
using tarvel::test::rpc;
using tarvel::test::statusOf;

using FloodTest = tarvel::test::WebFixture;

/// Connections that send `opening`, then `trickle` every `interval`, each opened anew once the
/// server closes it; one thread tends them. They are opened anew at 100 a second: a burst of a
/// dozen at once would cycle this small waiting room within a fraction of a millisecond, less than
/// an honest client on a busy machine may take between its connect and its request (the real room
/// of 2048 gives it that time).
class Flood {
public:
    Flood(int port, int count, std::string opening, std::string trickle, std::chrono::milliseconds interval)
        : port(port), opening(std::move(opening)), trickle(std::move(trickle)) {
        for (int i = 0; i < count; ++i) connections.push_back(open());
        tender = std::async(std::launch::async, [this, interval] {
            auto next = Clock::now() + interval;
            while (running) {
                const bool trickleNow = !this->trickle.empty() && Clock::now() >= next;
                if (trickleNow) next += interval;
                int reopenings = 2;
                for (auto& c : connections) {
                    if (c->closed) {
                        if (reopenings > 0) {
                            --reopenings;
                            c = open();
                            ++reopened;
                        }
                    } else if (c->readable(0ms)) {
                        (void)c->receive(65536, 0ms);  // a 503, or the close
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

    std::atomic<int> reopened{0};

private:
    std::unique_ptr<RawConnection> open() const {
        auto c = std::make_unique<RawConnection>(port);
        if (!opening.empty()) (void)c->send(opening);
        return c;
    }

    int port;
    std::string opening;
    std::string trickle;
    std::vector<std::unique_ptr<RawConnection>> connections;
    std::atomic<bool> running{true};
    std::future<void> tender;
};

/// The time a request takes to be answered 200 with `expected` in it, or nothing when it was not
/// within 10 s.
std::optional<std::chrono::milliseconds> answerTime(int port, const std::string& request, const std::string& expected) {
    const auto sent = Clock::now();
    RawConnection connection(port);
    connection.send(request);
    const auto reply = connection.receiveAll(10s);
    if (statusOf(reply) != 200 || reply.find(expected) == std::string::npos) {
        ADD_FAILURE() << "answered after " << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count()
                      << " ms: " << reply.substr(0, 300);
        return std::nullopt;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
}

tarvel::web_server::ServingLimits floodLimits() {
    tarvel::web_server::ServingLimits limits;
    limits.maxServing = 2;
    limits.maxWaiting = 4;
    limits.headDeadline = 4s;
    limits.newcomerGrace = 300ms;
    limits.arrivalGrace = 200ms;
    return limits;
}

// A flood three times what the places and the waiting room hold, of each kind that held them:
// the honest requests are served all the same, a ping and a write larger than a first look at a
// connection takes in alike.
TEST_F(FloodTest, HonestRequestsAreServedBesideEachFlood) {
    ASSERT_TRUE(start(floodLimits()));
    const std::string post = "POST /rpc HTTP/1.1\r\nHost: localhost\r\n";
    struct Case {
        const char* name;
        std::string opening;
        std::string trickle;
    };
    std::string largeLines;  // in lines of 5 KB: a line over 8 KB is refused at once
    for (int i = 0; i < 4; ++i) largeLines += "X-Large-" + std::to_string(i) + ": " + std::string(5000, 'x') + "\r\n";
    const Case cases[] = {
        {"heads trickled a line at a time", post, "X-Slow: 1\r\n"},
        {"one byte each, then nothing", "G", ""},
        {"nothing sent", "", ""},
        {"bodies trickled below the minimum rate", post + "Content-Length: 1000\r\n\r\n{", " "},
        {"heads of 20 KB, then a line at a time", post + largeLines, "X-Slow: 1\r\n"},
    };
    const std::string ping = rpc(kPing);
    const std::string write = rpc(nlohmann::json{{"jsonrpc", "2.0"}, {"method", "writeSettings"}, {"id", 1},
                                                 {"params", {{"section", "flood"}, {"settings", std::string(50000, 'w')}}}}
                                      .dump());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Flood flood(port, 18, c.opening, c.trickle, 200ms);
        ASSERT_TRUE([&] {  // the places and the waiting room taken
            const auto deadline = Clock::now() + 10s;
            while (components->waitingConnections() < 4 || components->arrivingConnections() < 2) {
                if (Clock::now() > deadline) return false;
                std::this_thread::sleep_for(10ms);
            }
            return true;
        }());
        for (int i = 0; i < 3; ++i) {
            const auto pinged = answerTime(port, ping, kPong);
            ASSERT_TRUE(pinged.has_value()) << "ping " << i;
            EXPECT_LT(pinged->count(), 2500) << "ping " << i;
        }
        const auto written = answerTime(port, write, R"("result":{"value":null})");
        ASSERT_TRUE(written.has_value());
        EXPECT_LT(written->count(), 2500);
    }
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
    EXPECT_EQ(statusOf(early.receiveAll()), 200);

    EXPECT_EQ(overdue.receiveAll(10s), "");
    EXPECT_TRUE(overdue.closed);
    EXPECT_GE(Clock::now() - opened, 2500ms);
}

// The commands that may take long have a share of the threads: beyond it they are answered with
// a JSON-RPC error at once, and the short ones are served beside them.
TEST_F(FloodTest, LongCommandsBeyondTheirShareAreRefusedAndShortOnesServedBeside) {
    tarvel::web_server::ServingLimits limits;
    limits.maxThreads = 6;
    limits.maxServing = 2;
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
    const auto deadline = Clock::now() + 10s;
    while (ready() < 2 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(ready(), 2);
    EXPECT_EQ(components->longCommands(), 3u);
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
    EXPECT_EQ(components->longCommands(), 0u);
}

/// A writeSettings of `size` bytes of text sent at `bytesPerSecond` on a thread of its own, its
/// reply read as it comes: the sending stops once a reply has begun.
struct PacedUpload {
    PacedUpload(int port, std::size_t size, std::size_t bytesPerSecond) : connection(port) {
        request = rpc(nlohmann::json{{"jsonrpc", "2.0"}, {"method", "writeSettings"}, {"id", 1},
                                     {"params", {{"section", "upload"}, {"settings", std::string(size, 'u')}}}}
                          .dump());
        sender = std::async(std::launch::async, [this, bytesPerSecond] {
            const std::size_t piece = bytesPerSecond / 10;
            for (std::size_t at = 0; at < request.size() && !answered; at += piece) {
                if (!connection.send(request.substr(at, piece))) return;
                std::this_thread::sleep_for(100ms);  // the client's pace
            }
        });
    }
    /// The reply, once the server has closed.
    std::string reply() {
        auto received = connection.receive(65536, 30s);
        answered = true;
        sender.get();
        received += connection.receiveAll(10s);
        return received;
    }

    RawConnection connection;
    std::string request;
    std::atomic<bool> answered{false};
    std::future<void> sender;
};

// An upload that keeps the minimum rate gives way only after every connection that has come
// less far, and then is answered 503 with Retry-After, without a reset.
TEST_F(FloodTest, AnUploadThatKeepsThePaceIsCutOnlyAfterThoseThatCameLessFar) {
    auto limits = floodLimits();
    limits.headDeadline = 30s;
    ASSERT_TRUE(start(limits));
    {
        PacedUpload upload(port, 30000, 8000);  // about four seconds
        Flood heads(port, 8, "POST /rpc HTTP/1.1\r\nHost: localhost\r\n", "X-Slow: 1\r\n", 100ms);
        for (int i = 0; i < 5; ++i) {
            const auto pinged = answerTime(port, rpc(kPing), kPong);
            ASSERT_TRUE(pinged.has_value());
            EXPECT_LT(pinged->count(), 2500);
        }
        const auto reply = upload.reply();
        EXPECT_EQ(statusOf(reply), 200) << reply.substr(0, 200);
    }
    // Only uploads that keep the pace hold the places: the slower gives way to a whole request.
    PacedUpload slower(port, 60000, 4000);
    PacedUpload faster(port, 60000, 8000);
    ASSERT_TRUE([&] {
        const auto deadline = Clock::now() + 10s;
        while (components->arrivingConnections() < 2) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }());
    std::this_thread::sleep_for(500ms);  // both past the grace a served connection is left
    const auto pinged = answerTime(port, rpc(kPing), kPong);
    ASSERT_TRUE(pinged.has_value());
    EXPECT_LT(pinged->count(), 2500);
    const auto cut = slower.reply();
    EXPECT_EQ(statusOf(cut), 503) << cut.substr(0, 200);
    EXPECT_NE(cut.find("Retry-After: "), std::string::npos);
    EXPECT_FALSE(slower.connection.reset);
    EXPECT_EQ(statusOf(faster.reply()), 200);
}

}  // namespace
