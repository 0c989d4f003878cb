// Slow and many clients: each request is held to its deadline, connections beyond the cap wait
// without a thread or are refused, and a stop closes whatever is open. The limits are shortened
// so that each case takes a second or two.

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

#include "WebFixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tarvel::test::kPing;
using tarvel::test::kPong;
using tarvel::test::RawConnection;
using tarvel::test::statusOf;
using tarvel::test::rpc;
using tarvel::test::exchangeLater;

using HttpServerTest = tarvel::test::WebFixture;

const std::string kHead =
    "POST /rpc HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(kPing.size()) + "\r\n";

struct Trickled {
    std::chrono::milliseconds open{};  ///< until the server closed the connection
    bool closed = false;
    std::string received;
};

/// Sends the pieces `interval` apart until the server closes the connection or they run out,
/// then waits for the close.
Trickled trickle(int port, const std::vector<std::string>& pieces, std::chrono::milliseconds interval) {
    RawConnection connection(port);
    Trickled result;
    const auto start = Clock::now();
    for (const auto& piece : pieces) {
        if (!connection.send(piece)) break;
        result.received += connection.receiveAll(interval);
        if (connection.closed) break;
    }
    if (!connection.closed) result.received += connection.receiveAll(10s);
    result.closed = connection.closed;
    result.open = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return result;
}

/// Waits until `count()` gives `wanted`; false when it did not come to that.
template <typename Count>
bool reaches(Count&& count, std::size_t wanted) {
    const auto deadline = Clock::now() + 10s;
    while (count() != wanted) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

/// Waits until the server has `count` connection threads; false when it did not come to that.
bool threadsReach(const tarvel::web_server::WebComponents& components, std::size_t count) {
    return reaches([&] { return components.connectionThreads(); }, count);
}

TEST_F(HttpServerTest, AHeadIsHeldToItsDeadlineABodyToItsPace) {
    tarvel::web_server::ServingLimits limits;
    limits.headDeadline = 800ms;
    limits.stallLimit = 800ms;
    limits.minRate = 1000;
    ASSERT_TRUE(start(limits));

    std::vector<std::string> headLines = {"POST /rpc HTTP/1.1\r\n", "Host: localhost\r\n"};
    for (int i = 0; i < 30; ++i) headLines.push_back("X-Line-" + std::to_string(i) + ": 1\r\n");
    std::vector<std::string> bodyBytes = {kHead + "\r\n"};
    for (const char c : kPing) bodyBytes.emplace_back(1, c);
    std::vector<std::string> quickPieces = {kHead, "\r\n" + kPing.substr(0, 20), kPing.substr(20)};
    // 4,000 bytes at 2,000 a second: twice the minimum rate, for well past the head's deadline.
    const std::string longPing = R"({"jsonrpc":"2.0","method":"ping","id":1,"params":")" + std::string(3950, 'x') + "\"}";
    const auto inPieces = [&](std::size_t size) {
        std::vector<std::string> pieces = {"POST /rpc HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                                           std::to_string(longPing.size()) + "\r\n\r\n"};
        for (std::size_t at = 0; at < longPing.size(); at += size) pieces.push_back(longPing.substr(at, size));
        return pieces;
    };
    const auto moving = inPieces(200);
    const auto slow = inPieces(100);
    const std::vector<std::string> stalling = {kHead + "\r\n" + kPing.substr(0, 20), kPing.substr(20)};

    struct Case {
        const char* name;
        const std::vector<std::string>& pieces;
        std::chrono::milliseconds interval;
        bool answered;
    };
    const Case cases[] = {
        {"the head a line at a time", headLines, 100ms, false},
        {"the body a byte at a time", bodyBytes, 100ms, false},
        {"in pieces within the deadline", quickPieces, 100ms, true},
        {"a body that keeps moving past the head's deadline", moving, 100ms, true},
        {"a body below the minimum rate", slow, 200ms, false},
        {"a body that stops longer than the stall limit", stalling, 1500ms, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = trickle(port, c.pieces, c.interval);
        EXPECT_TRUE(result.closed);
        if (c.answered) {
            EXPECT_EQ(statusOf(result.received), 200) << result.received;
            EXPECT_NE(result.received.find(kPong), std::string::npos);
        } else {
            EXPECT_EQ(result.received, "") << "nothing is written to a request given up";
            EXPECT_GE(result.open.count(), 600);
            EXPECT_LT(result.open.count(), 5000);
        }
    }
    EXPECT_EQ(statusOf(exchange(kHead + "\r\n" + kPing)), 200);
}

TEST_F(HttpServerTest, AReplyGoesOnWhileItIsTakenAndIsGivenUpWhenItIsNot) {
    constexpr std::size_t kSize = 24u << 20;  // far more than the sockets' buffers hold
    tarvel::helpers::writeTextFile(dir / "Html" / "large.bin", std::string(kSize, 'x'));
    tarvel::web_server::ServingLimits limits;
    limits.stallLimit = 800ms;
    limits.headDeadline = 800ms;
    limits.longestPause = 3s;
    ASSERT_TRUE(start(limits));

    // Taken over about two seconds, in pieces: well past the head's deadline and the stall limit.
    // The second reader takes a lead, then pauses for twice the stall limit, as a client's rate
    // limit does once it has read ahead: the lead pays for the pause.
    for (const bool pausing : {false, true}) {
        RawConnection reader(port);
        reader.send("GET /large.bin HTTP/1.1\r\nHost: localhost\r\n\r\n");
        std::string received;
        while (!reader.closed && received.size() < kSize + 1000) {
            received += reader.receive(256u << 10, 5s);
            const bool pauseNow = pausing && received.size() >= (4u << 20) && received.size() < (4u << 20) + (256u << 10);
            std::this_thread::sleep_for(pauseNow ? 1600ms : 20ms);  // the client's pace
        }
        EXPECT_EQ(statusOf(received), 200) << (pausing ? "pausing" : "steady");
        EXPECT_EQ(received.size() - received.find("\r\n\r\n") - 4, kSize) << (pausing ? "pausing" : "steady");
    }

    // Not taken at all: given up once the lead the sockets' buffers took is spent, at the longest.
    RawConnection idle(port);
    idle.send("GET /large.bin HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_TRUE(idle.readable(5s));
    std::this_thread::sleep_for(5s);  // the client's silence, well beyond the longest pause
    const auto unread = idle.receiveAll(10s);
    EXPECT_TRUE(idle.closed);
    EXPECT_LT(unread.size(), kSize);
}

TEST_F(HttpServerTest, AStopClosesTheConnectionsThatAreStillSending) {
    tarvel::web_server::ServingLimits limits;
    limits.headDeadline = 60s;  // the stop, not the deadline, must end them
    ASSERT_TRUE(start(limits));
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 24; ++i) {
        slow.push_back(std::make_unique<RawConnection>(port));
        slow.back()->send(i % 2 == 0 ? "GET / HTTP/1.1\r\nHost: localhost\r\n" : kHead + "\r\n{\"jsonrpc\"");
    }
    ASSERT_TRUE(threadsReach(*components, slow.size()));

    const auto stopped = Clock::now();
    ASSERT_TRUE(stop(10s));
    // The accept loop sees the stop within its second; closing the connections adds little.
    EXPECT_LT(Clock::now() - stopped, 3s);
    for (auto& connection : slow) {
        EXPECT_EQ(connection->receiveAll(2s), "");
        EXPECT_TRUE(connection->closed);
    }
}

TEST_F(HttpServerTest, AStopStillAnswersARequestReceivedWhole) {
    ASSERT_TRUE(start());
    RawConnection sending(port);
    sending.send(kHead);
    const std::string wait = R"({"jsonrpc":"2.0","method":"wait","id":1,"params":{"delay":1500}})";
    RawConnection received(port);
    received.send("POST /rpc HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(wait.size()) +
                  "\r\n\r\n" + wait);
    ASSERT_TRUE(log.waitFor("CommandManager::Run(), raw request", 10s));
    ASSERT_TRUE(stop());
    const auto reply = received.receiveAll();
    EXPECT_EQ(statusOf(reply), 200) << reply;
    EXPECT_NE(reply.find(R"({"id":1,"jsonrpc":"2.0","result":{"value":null}})"), std::string::npos) << reply;
    EXPECT_EQ(sending.receiveAll(2s), "");
    EXPECT_TRUE(sending.closed);
}

TEST_F(HttpServerTest, BeyondTheCapConnectionsWaitAWholeRequestFirstThenTheLeastProgressMakesRoom) {
    tarvel::web_server::ServingLimits limits;
    limits.maxServing = 2;
    limits.maxWaiting = 2;
    limits.headDeadline = 20s;
    limits.arrivalGrace = 300ms;
    ASSERT_TRUE(start(limits));
    const std::string partial = "GET / HTTP/1.1\r\nHost: localhost\r\n";

    RawConnection first(port);
    first.send(partial);
    ASSERT_TRUE(threadsReach(*components, 1));
    RawConnection second(port);
    second.send(partial);
    ASSERT_TRUE(threadsReach(*components, 2));
    RawConnection waiting(port);  // no thread for it: it waits
    waiting.send(partial);

    // A whole request takes the place of the connection that has trickled its head the longest.
    const auto sent = Clock::now();
    EXPECT_EQ(statusOf(exchange(kHead + "\r\n" + kPing)), 200);
    EXPECT_LT(Clock::now() - sent, 5s);
    EXPECT_EQ(first.receiveAll(2s), "") << "a head in part is closed without a reply";
    EXPECT_TRUE(first.closed);
    EXPECT_LE(components->arrivingConnections(), 2u);

    // The waiting connection gets the thread that came free; two more wait. With the room full,
    // a newcomer takes the place of the one that has gone longest without a byte: the older.
    ASSERT_TRUE(reaches([&] { return components->waitingConnections(); }, 0));
    RawConnection third(port);
    third.send(partial);
    ASSERT_TRUE(reaches([&] { return components->waitingConnections(); }, 1));
    RawConnection fourth(port);
    fourth.send(partial);
    ASSERT_TRUE(reaches([&] { return components->waitingConnections(); }, 2));
    RawConnection newcomer(port);
    newcomer.send(partial);
    EXPECT_EQ(third.receiveAll(5s), "");
    EXPECT_TRUE(third.closed);
    EXPECT_FALSE(fourth.readable(500ms)) << "still waiting";
    EXPECT_LE(components->arrivingConnections(), 2u);

    // Once the sender is done, its request is served.
    waiting.send("\r\n");
    EXPECT_EQ(statusOf(waiting.receiveAll()), 200);
}

TEST_F(HttpServerTest, WithoutAThreadConnectionsWaitAndTheAcceptingThreadStaysFree) {
    // As when the system has no thread to give: nothing is served on the thread that accepts.
    tarvel::web_server::ServingLimits limits;
    limits.maxServing = 0;
    limits.maxWaiting = 1;
    ASSERT_TRUE(start(limits));
    RawConnection waiting(port);
    waiting.send(kHead + "\r\n" + kPing);
    // The accept loop goes on: the next connection is refused at once, not after the first.
    const auto refusedAt = Clock::now();
    EXPECT_EQ(statusOf(exchange(kHead + "\r\n" + kPing)), 503);
    EXPECT_LT(Clock::now() - refusedAt, 1500ms);
    EXPECT_EQ(components->connectionThreads(), 0u);
    // The time spent waiting for a thread does not count against the client: only the stop
    // closes it, unanswered.
    EXPECT_FALSE(waiting.readable(1s));
    EXPECT_TRUE(stop(3s));
    EXPECT_EQ(waiting.receiveAll(2s), "");
    EXPECT_TRUE(waiting.closed);
}

std::string waitCall(int millis) {
    return rpc(R"({"jsonrpc":"2.0","method":"wait","id":1,"params":{"delay":)" + std::to_string(millis) + "}}");
}

/// Waits until the log has `count` lines holding `text`; false when it did not come to that.
bool logged(const tarvel::test::LogCapture& log, const std::string& text, std::size_t count) {
    return reaches(
        [&] {
            const auto lines = log.lines();
            return std::min<std::size_t>(count, std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
                                                      return line.find(text) != std::string::npos;
                                                  }));
        },
        count);
}

const std::string kRunStarted = "CommandManager::Run(), raw request";

/// The time a ping takes to be answered, or nothing when it was not answered 200 within 10 s.
std::optional<std::chrono::milliseconds> pingTime(int port) {
    const auto sent = Clock::now();
    RawConnection connection(port);
    connection.send(kHead + "\r\n" + kPing);
    const auto reply = connection.receiveAll(10s);
    if (statusOf(reply) != 200 || reply.find(kPong) == std::string::npos) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
}

TEST_F(HttpServerTest, SlowCommandsHoldNoPlaceOfTheConnectionsStillArriving) {
    tarvel::web_server::ServingLimits limits;
    limits.maxServing = 2;
    ASSERT_TRUE(start(limits));
    std::vector<std::future<std::string>> waits;
    for (int i = 0; i < 4; ++i) waits.push_back(exchangeLater(port, waitCall(60000)));
    ASSERT_TRUE(logged(log, kRunStarted, 4));

    // Twice the cap of connections arriving are at work: a request that arrives is served all the same.
    const auto ping = pingTime(port);
    ASSERT_TRUE(ping.has_value());
    EXPECT_LT(ping->count(), 2500);

    // "terminate" too, and its stop ends the calls at their next second.
    EXPECT_EQ(statusOf(exchange(rpc(R"({"jsonrpc":"2.0","method":"terminate","id":1})"))), 200);
    const auto stopped = Clock::now();
    ASSERT_TRUE(stop(10s));
    EXPECT_LT(Clock::now() - stopped, 3s);
    for (auto& wait : waits) {
        const auto reply = wait.get();
        EXPECT_NE(reply.find(R"({"id":1,"jsonrpc":"2.0","result":{"value":null}})"), std::string::npos) << reply;
    }
}

TEST_F(HttpServerTest, BeyondTheThreadsANewConnectionIsRefusedAtOnce) {
    tarvel::web_server::ServingLimits limits;
    limits.maxThreads = 2;
    ASSERT_TRUE(start(limits));
    std::vector<std::future<std::string>> waits;
    for (int i = 0; i < 2; ++i) waits.push_back(exchangeLater(port, waitCall(1500)));
    ASSERT_TRUE(logged(log, kRunStarted, 2));
    const auto refusedAt = Clock::now();
    const auto refused = exchange(kHead + "\r\n" + kPing);
    EXPECT_EQ(statusOf(refused), 503) << refused;
    EXPECT_LT(Clock::now() - refusedAt, 1s);
    for (auto& wait : waits) EXPECT_EQ(statusOf(wait.get()), 200);
    EXPECT_TRUE(pingTime(port).has_value());
}

TEST_F(HttpServerTest, AWholeRequestIsAnsweredWhileOthersHoldTheirConnections) {
    tarvel::helpers::writeTextFile(dir / "Html" / "large.bin", std::string(24u << 20, 'x'));
    const std::string bodyless = "POST /rpc HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1000\r\n\r\n";
    struct Case {
        const char* name;
        std::string opening;  ///< what each holder sends at once
        bool trickles;        ///< then a byte every 100 ms
    };
    const Case cases[] = {
        {"heads without their body", bodyless, false},
        {"bodies trickled", bodyless + "{", true},
        {"replies not read", "GET /large.bin HTTP/1.1\r\nHost: localhost\r\n\r\n", false},
        {"heads trickled", "POST /rpc HTTP/1.1\r\n", true},
        {"nothing sent", "", false},
    };
    tarvel::web_server::ServingLimits limits;
    limits.maxServing = 2;
    ASSERT_TRUE(start(limits));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<RawConnection>> holders;
        for (int i = 0; i < 4; ++i) {
            holders.push_back(std::make_unique<RawConnection>(port));
            holders.back()->send(c.opening);
        }
        std::atomic<bool> trickling{c.trickles};
        auto trickler = std::async(std::launch::async, [&] {
            while (trickling) {
                for (auto& holder : holders) holder->send(" ");
                std::this_thread::sleep_for(100ms);  // the pace of the holders, not a synchronisation
            }
        });
        ASSERT_TRUE(reaches([&] { return std::min<std::size_t>(components->connectionThreads(), 2); }, 2));
        for (int i = 0; i < 3; ++i) {
            const auto ping = pingTime(port);
            ASSERT_TRUE(ping.has_value());
            EXPECT_LT(ping->count(), 2500);
        }
        trickling = false;
        trickler.get();
    }
}

TEST_F(HttpServerTest, AFullWaitingRoomMakesRoomByClosingTheConnectionSilentLongest) {
    tarvel::web_server::ServingLimits limits;
    limits.maxServing = 1;
    limits.maxWaiting = 2;
    ASSERT_TRUE(start(limits));
    RawConnection served(port);
    ASSERT_TRUE(threadsReach(*components, 1));
    RawConnection oldest(port);
    ASSERT_TRUE(reaches([&] { return components->waitingConnections(); }, 1));
    RawConnection newer(port);
    ASSERT_TRUE(reaches([&] { return components->waitingConnections(); }, 2));

    const auto ping = pingTime(port);
    ASSERT_TRUE(ping.has_value());
    EXPECT_LT(ping->count(), 2500);
    EXPECT_EQ(oldest.receiveAll(2s), "");
    EXPECT_TRUE(oldest.closed);
    newer.send(kHead + "\r\n" + kPing);
    EXPECT_EQ(statusOf(newer.receiveAll()), 200);
}

TEST_F(HttpServerTest, AStopCutsTheRepliesThatAreNotRead) {
    tarvel::helpers::writeTextFile(dir / "Html" / "large.bin", std::string(24u << 20, 'x'));
    ASSERT_TRUE(start());
    std::vector<std::unique_ptr<RawConnection>> readers;
    for (int i = 0; i < 4; ++i) {
        readers.push_back(std::make_unique<RawConnection>(port));
        readers.back()->send("GET /large.bin HTTP/1.1\r\nHost: localhost\r\n\r\n");
    }
    for (auto& reader : readers) ASSERT_TRUE(reader->readable(10s));  // each reply under way
    const auto stopped = Clock::now();
    ASSERT_TRUE(stop(20s));
    EXPECT_LT(Clock::now() - stopped, 3s);
}

}  // namespace

// "terminate" and "reload" turn the stop condition while a connection is served: the accept loop
// must not sit out its idle wait before it sees that.
TEST(HttpServer, ARequestThatEndsTheServingEndsTheAcceptLoopAtOnce) {
    tarvel::web_server::HttpServer server;
    std::atomic<bool> serving{true};
    server.Post("/rpc", [&serving](const httplib::Request&, httplib::Response& response) {
        serving = false;
        response.set_content("{}", "application/json");
    });
    server.set_idle_interval(60, 0);  // far beyond what the test waits
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    auto run = std::async(std::launch::async, [&] { return server.serve([&serving] { return serving.load(); }); });

    RawConnection connection(port);
    connection.send(kHead + "\r\n" + kPing);
    EXPECT_EQ(statusOf(connection.receiveAll()), 200);
    ASSERT_EQ(run.wait_for(20s), std::future_status::ready) << "the accept loop waited for its idle turn";
    EXPECT_TRUE(run.get());
}
