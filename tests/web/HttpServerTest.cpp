// Slow and many clients: each request is held to its deadline, connections beyond the cap wait
// without a thread or are refused, and a stop closes whatever is open. The limits are shortened
// so that each case takes a second or two.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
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

TEST_F(HttpServerTest, ARequestThatTricklesIsClosedAtItsDeadline) {
    tarvel::web_server::ServingLimits limits;
    limits.requestDeadline = 800ms;
    ASSERT_TRUE(start(limits));

    std::vector<std::string> headLines = {"POST /rpc HTTP/1.1\r\n", "Host: localhost\r\n"};
    for (int i = 0; i < 30; ++i) headLines.push_back("X-Line-" + std::to_string(i) + ": 1\r\n");
    std::vector<std::string> bodyBytes = {kHead + "\r\n"};
    for (const char c : kPing) bodyBytes.emplace_back(1, c);
    std::vector<std::string> quickPieces = {kHead, "\r\n" + kPing.substr(0, 20), kPing.substr(20)};

    struct Case {
        const char* name;
        const std::vector<std::string>& pieces;
        bool answered;
    };
    const Case cases[] = {
        {"the head a line at a time", headLines, false},
        {"the body a byte at a time", bodyBytes, false},
        {"in pieces within the deadline", quickPieces, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = trickle(port, c.pieces, 100ms);
        EXPECT_TRUE(result.closed);
        if (c.answered) {
            EXPECT_EQ(statusOf(result.received), 200) << result.received;
            EXPECT_NE(result.received.find(kPong), std::string::npos);
        } else {
            EXPECT_EQ(result.received, "") << "nothing is written to a request that missed its deadline";
            EXPECT_GE(result.open, 600ms);
            EXPECT_LT(result.open, 5s);
        }
    }
    EXPECT_EQ(statusOf(exchange(kHead + "\r\n" + kPing)), 200);
}

TEST_F(HttpServerTest, AStopClosesTheConnectionsThatAreStillSending) {
    tarvel::web_server::ServingLimits limits;
    limits.requestDeadline = 60s;  // the stop, not the deadline, must end them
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

TEST_F(HttpServerTest, BeyondTheCapConnectionsWaitAWholeRequestFirstThenAreRefused) {
    tarvel::web_server::ServingLimits limits;
    limits.maxServing = 2;
    limits.maxWaiting = 2;
    limits.requestDeadline = 20s;
    limits.headGrace = 300ms;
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
    EXPECT_EQ(first.receiveAll(2s), "");
    EXPECT_TRUE(first.closed);
    EXPECT_LE(components->connectionThreads(), 2u);

    // The waiting connection gets the thread that came free; two more wait, a third is refused.
    ASSERT_TRUE(reaches([&] { return components->waitingConnections(); }, 0));
    RawConnection third(port);
    third.send(partial);
    RawConnection fourth(port);
    fourth.send(partial);
    const auto refused = exchange(partial);
    EXPECT_EQ(statusOf(refused), 503) << refused;
    EXPECT_LE(components->connectionThreads(), 2u);

    // Once the sender is done, its request is served.
    waiting.send("\r\n");
    EXPECT_EQ(statusOf(waiting.receiveAll()), 200);
}

TEST_F(HttpServerTest, WithoutAThreadConnectionsWaitAndTheAcceptingThreadStaysFree) {
    // As when the system has no thread to give: nothing is served on the thread that accepts.
    tarvel::web_server::ServingLimits limits;
    limits.maxServing = 0;
    limits.maxWaiting = 1;
    limits.requestDeadline = 2s;
    ASSERT_TRUE(start(limits));
    RawConnection waiting(port);
    waiting.send(kHead + "\r\n" + kPing);
    // The accept loop goes on: the next connection is refused at once, not after the first.
    const auto refusedAt = Clock::now();
    EXPECT_EQ(statusOf(exchange(kHead + "\r\n" + kPing)), 503);
    EXPECT_LT(Clock::now() - refusedAt, 1500ms);
    // The waiting one is closed unanswered once its time is over (looked at each second).
    EXPECT_EQ(waiting.receiveAll(10s), "");
    EXPECT_TRUE(waiting.closed);
    EXPECT_EQ(components->connectionThreads(), 0u);
    EXPECT_TRUE(stop(3s));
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
