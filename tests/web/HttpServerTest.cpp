// The connection layer phase by phase: each phase is held to its deadline (the head, a body or
// reply to its pace, a kept-alive connection to its idle time), connections are kept alive and
// pipelined requests answered in order, the bound on connections makes room for a newcomer, and a
// stop closes the connections with nothing of a request but answers what has begun to arrive
// (StopDrainTest: each kind of request met half-way). The limits are shortened so
// that each case takes a second or two.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "WebFixture.h"
#include "platform/UsableCores.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tarvel::test::becomes;
using tarvel::test::bodyOf;
using tarvel::test::exchangeLater;
using tarvel::test::headerOf;
using tarvel::test::kPing;
using tarvel::test::kPong;
using tarvel::test::RawConnection;
using tarvel::test::rpc;
using tarvel::test::statusOf;

using HttpServerTest = tarvel::test::WebFixture;

const std::string kHead = "POST /rpc HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(kPing.size()) + "\r\n";
const std::string kNull = R"({"id":1,"jsonrpc":"2.0","result":{"value":null})";
/// IMF-fixdate, the one form of Date sent.
const std::regex kDate(R"([A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT)");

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

std::string waitCall(int millis) {
    return rpc(R"({"jsonrpc":"2.0","method":"wait","id":1,"params":{"delay":)" + std::to_string(millis) + "}}");
}

/// Waits until the log has `count` lines holding `text`; false when it did not come to that.
bool logged(const tarvel::test::LogCapture& log, const std::string& text, std::size_t count) {
    return becomes([&] {
        const auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; }) >=
               static_cast<std::ptrdiff_t>(count);
    });
}

const std::string kRunStarted = "CommandManager::Run(), raw request";

/// The time a ping on a new connection takes to be answered, or nothing when it was not answered
/// 200 within 10 s.
std::optional<std::chrono::milliseconds> pingTime(int port) {
    const auto sent = Clock::now();
    RawConnection connection(port);
    connection.send(rpc(kPing));
    const auto reply = connection.receiveReply(10s);
    if (statusOf(reply) != 200 || reply.find(kPong) == std::string::npos) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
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
        std::vector<std::string> pieces = {"POST /rpc HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Length: " +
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
        const auto whole = [&] {
            const auto headEnd = received.find("\r\n\r\n");
            return headEnd != std::string::npos && received.size() >= headEnd + 4 + kSize;
        };
        while (!reader.closed && !whole()) {
            received += reader.receive(256u << 10, 5s);
            const bool pauseNow = pausing && received.size() >= (4u << 20) && received.size() < (4u << 20) + (256u << 10);
            std::this_thread::sleep_for(pauseNow ? 1600ms : 20ms);  // the client's pace
        }
        EXPECT_EQ(statusOf(received), 200) << (pausing ? "pausing" : "steady");
        EXPECT_EQ(bodyOf(received).size(), kSize) << (pausing ? "pausing" : "steady");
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

// Between two requests a connection may stay idle for the idle deadline; the request that comes
// within it is served on the same connection.
TEST_F(HttpServerTest, AKeptAliveConnectionIsHeldToItsIdleDeadline) {
    tarvel::web_server::ServingLimits limits;
    limits.idleDeadline = 1s;
    ASSERT_TRUE(start(limits));
    RawConnection returning(port);
    RawConnection leaving(port);
    for (auto* connection : {&returning, &leaving}) {
        connection->send(rpc(kPing));
        ASSERT_EQ(bodyOf(connection->receiveReply()), kPong);
    }
    const auto answered = Clock::now();
    std::this_thread::sleep_for(500ms);  // the client's pause, within the idle deadline
    returning.send(rpc(kPing));
    EXPECT_EQ(bodyOf(returning.receiveReply()), kPong);
    EXPECT_EQ(leaving.receiveAll(10s), "");
    EXPECT_TRUE(leaving.closed);
    EXPECT_GE(Clock::now() - answered, 800ms);
    EXPECT_LT(Clock::now() - answered, 5s);
}

// A connection that its reply ends is closed at once where its client can send nothing more; where
// it may still be sending (it did not ask for the end, a body was not taken, a request is unread),
// what it sends is read and dropped until it ends its side, so that its arrival does not reset the
// reply.
TEST_F(HttpServerTest, AConnectionEndedByItsReplyLingersOnlyWhereItsClientMayStillSend) {
    const std::string getIndex = "GET / HTTP/1.1\r\nHost: localhost\r\n";
    struct Case {
        const char* what;
        std::string request;
        int status;
        bool lingers;
    };
    const Case cases[] = {
        {"Connection: close", getIndex + "Connection: close\r\n\r\n", 200, false},
        {"HTTP/1.0", "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n", 200, false},
        {"a ping with Connection: close", kHead + "\r\n" + kPing, 200, false},
        {"a body not sent with a GET", getIndex + "Connection: close\r\nContent-Length: 10\r\n\r\n", 200, true},
        {"a request sent after it", getIndex + "Connection: close\r\n\r\n" + getIndex + "\r\n", 200, true},
        {"refused, the client keeping its connection", "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n", 403, true},
    };
    tarvel::web_server::ServingLimits limits;
    limits.linger = 60s;  // only the end of a linger would hold its connection this long
    ASSERT_TRUE(start(limits));
    const auto& server = components->serving();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<RawConnection> client(std::in_place, port);
        client->send(c.request);
        EXPECT_EQ(statusOf(client->receiveReply()), c.status);
        EXPECT_EQ(client->receiveAll(10s), "");
        EXPECT_TRUE(client->closed) << "the server's side ends with the reply";
        if (c.lingers) {
            EXPECT_EQ(server.connections(), 1u);
            client.reset();
        }
        EXPECT_TRUE(becomes([&] { return server.connections() == 0; })) << "while the client keeps its side open";
    }
}

// Requests one after the other on one connection, several sent at once, are answered in the
// order they came; HTTP/1.0 and "Connection: close" end the connection after their reply.
TEST_F(HttpServerTest, ConnectionsAreKeptAliveAndPipelinedRequestsAnsweredInOrder) {
    ASSERT_TRUE(start());
    const std::string getIndex = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
    const std::string chunkedPing = "POST /rpc HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                    (std::to_string(10) + "\r\n") + kPing.substr(0, 16) + "\r\n" + "18\r\n" +
                                    kPing.substr(16) + "\r\n0\r\n\r\n";
    const auto wait = [](int id) {
        return rpc(R"({"jsonrpc":"2.0","method":"wait","id":)" + std::to_string(id) + R"(,"params":{"delay":100}})");
    };
    struct Case {
        const char* name;
        std::string sent;
        std::vector<std::string> bodies;  ///< of the replies, in order
        bool closes;
    };
    const Case cases[] = {
        {"pipelined", rpc(kPing) + getIndex + wait(2) + chunkedPing + wait(3),
         {kPong, "<p>index</p>", R"({"id":2,"jsonrpc":"2.0","result":{"value":null}})", kPong,
          R"({"id":3,"jsonrpc":"2.0","result":{"value":null}})"},
         false},
        {"HTTP/1.0", "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n" + getIndex, {"<p>index</p>"}, true},
        {"HTTP/1.0 kept alive", "GET / HTTP/1.0\r\nHost: localhost\r\nConnection: keep-alive\r\n\r\n" + getIndex,
         {"<p>index</p>", "<p>index</p>"}, false},
        {"closed by the client", "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n" + getIndex,
         {"<p>index</p>"}, true},
        // An empty line before a request line is skipped (RFC 9112 2.2), as some clients send
        // one after a body.
        {"an empty line after a body", rpc(kPing) + "\r\n" + getIndex, {kPong, "<p>index</p>"}, false},
        {"empty lines first", "\r\n\r\n" + getIndex + "\r\n" + rpc(kPing), {"<p>index</p>", kPong}, false},
        {"HTTP/1.2, read as HTTP/1.1", "GET / HTTP/1.2\r\nHost: localhost\r\n\r\n" + getIndex,
         {"<p>index</p>", "<p>index</p>"}, false},
        {"absolute form", std::string("GET http://localhost/index.html HTTP/1.1\r\nHost: localhost\r\n\r\n") +
                              "POST http://localhost/rpc HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                              std::to_string(kPing.size()) + "\r\n\r\n" + kPing,
         {"<p>index</p>", kPong}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(port);
        connection.send(c.sent);
        for (const auto& expected : c.bodies) {
            const auto reply = connection.receiveReply();
            EXPECT_EQ(bodyOf(reply), expected) << reply;
            // The server's own version, whatever the request's (RFC 9110 2.5), and the date.
            EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
            EXPECT_TRUE(std::regex_match(headerOf(reply, "Date"), kDate)) << reply;
        }
        if (c.closes) {
            EXPECT_EQ(connection.receiveAll(5s), "");
            EXPECT_TRUE(connection.closed);
        } else {
            EXPECT_FALSE(connection.readable(300ms)) << "neither more replies nor a close";
            connection.send(rpc(kPing));
            EXPECT_EQ(bodyOf(connection.receiveReply()), kPong);
        }
    }

    // An HTTP/1.0 client keeps its connection only when its reply says so.
    RawConnection older(port);
    older.send("GET / HTTP/1.0\r\nHost: localhost\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(headerOf(older.receiveReply(), "Connection"), "keep-alive");

    // A body invited with "100 Continue", then the next request on the same connection.
    RawConnection expecting(port);
    expecting.send("POST /rpc HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: " +
                   std::to_string(kPing.size()) + "\r\n\r\n");
    EXPECT_EQ(expecting.receiveReply(), "HTTP/1.1 100 Continue\r\n\r\n");
    expecting.send(kPing);
    EXPECT_EQ(bodyOf(expecting.receiveReply()), kPong);
    expecting.send(rpc(kPing));
    EXPECT_EQ(bodyOf(expecting.receiveReply()), kPong);
}

// A newcomer beyond the bound on connections is served: those that have come least far make
// room (here the silent ones, the oldest first), never one whose request is at work.
TEST_F(HttpServerTest, BeyondTheBoundTheConnectionsThatCameLeastFarMakeRoom) {
    tarvel::web_server::ServingLimits limits;
    limits.maxConnections = 4;
    ASSERT_TRUE(start(limits));
    std::vector<std::future<std::string>> waits;
    for (int i = 0; i < 2; ++i) waits.push_back(exchangeLater(port, waitCall(1500)));
    ASSERT_TRUE(logged(log, kRunStarted, 2));
    RawConnection oldest(port);
    ASSERT_TRUE(becomes([&] { return components->serving().connections() == 3; }));
    RawConnection newer(port);
    ASSERT_TRUE(becomes([&] { return components->serving().connections() == 4; }));

    const auto ping = pingTime(port);
    ASSERT_TRUE(ping.has_value());
    EXPECT_EQ(oldest.receiveAll(5s), "") << "closed without a reply";
    EXPECT_TRUE(oldest.closed);
    newer.send(rpc(kPing));
    EXPECT_EQ(bodyOf(newer.receiveReply()), kPong);
    for (auto& wait : waits) EXPECT_NE(wait.get().find(kNull), std::string::npos);
}

// Beyond the bound, a request at work and a reply its client is taking are not closed to make
// room, whenever the newcomers come; a reply its client does not take is.
TEST_F(HttpServerTest, MakingRoomSparesARequestAtWorkAndAReplyBeingTaken) {
    constexpr std::size_t kSize = 24u << 20;  // far more than the sockets' buffers hold
    tarvel::helpers::writeTextFile(dir / "Html" / "large.bin", std::string(kSize, 'x'));
    tarvel::web_server::ServingLimits limits;
    limits.maxConnections = 2;
    ASSERT_TRUE(start(limits));
    const std::string getLarge = "GET /large.bin HTTP/1.1\r\nHost: localhost\r\n\r\n";
    auto reader = std::async(std::launch::async, [&] {
        RawConnection connection(port);
        connection.send(getLarge);
        std::string received;
        const auto whole = [&] {
            const auto headEnd = received.find("\r\n\r\n");
            return headEnd != std::string::npos && received.size() >= headEnd + 4 + kSize;
        };
        while (!connection.closed && !whole()) {
            received += connection.receive(256u << 10, 5s);
            std::this_thread::sleep_for(20ms);  // the client's pace: the reply takes a second or two
        }
        return received;
    });
    auto working = exchangeLater(port, waitCall(1500));
    ASSERT_TRUE(logged(log, kRunStarted, 1));
    // Newcomers while both are under way, each beyond the bound.
    for (int i = 0; i < 10; ++i) {
        const auto ping = pingTime(port);
        ASSERT_TRUE(ping.has_value());
        std::this_thread::sleep_for(100ms);  // the newcomers' pace
    }
    const auto read = reader.get();
    EXPECT_EQ(statusOf(read), 200);
    EXPECT_EQ(bodyOf(read).size(), kSize) << "the reply taken is whole";
    EXPECT_NE(working.get().find(kNull), std::string::npos);

    // Not taken: cut for a newcomer once it has stood still for a while, before a connection
    // whose head has just begun.
    RawConnection stalled(port);
    stalled.send(getLarge);
    ASSERT_TRUE(stalled.readable(5s));
    std::this_thread::sleep_for(1500ms);  // the client's silence
    RawConnection silent(port);
    ASSERT_TRUE(becomes([&] { return components->serving().connections() == 2; }));
    RawConnection newcomer(port);
    newcomer.send(rpc(kPing));
    EXPECT_EQ(bodyOf(newcomer.receiveReply()), kPong);
    EXPECT_LT(bodyOf(stalled.receiveAll(10s)).size(), kSize);
    EXPECT_TRUE(stalled.closed);
}

// A thread only for each command at work: slow commands hold no connection's place, a ping is
// served beside them, and "terminate" ends them at their next second.
TEST_F(HttpServerTest, ThreadsForTheCommandsAtWorkAndNoMore) {
    ASSERT_TRUE(start());
    std::vector<std::future<std::string>> waits;
    for (int i = 0; i < 4; ++i) waits.push_back(exchangeLater(port, waitCall(60000)));
    ASSERT_TRUE(logged(log, kRunStarted, 4));
    EXPECT_EQ(components->serving().commandThreads(), 4u);
    // One for each core the process may run on, and no more than four.
    EXPECT_EQ(components->serving().ioThreads(), std::min<std::size_t>(tarvel::platform::usableCores(), 4));

    const auto ping = pingTime(port);
    ASSERT_TRUE(ping.has_value());
    EXPECT_LT(ping->count(), 2500);

    EXPECT_EQ(statusOf(exchange(rpc(R"({"jsonrpc":"2.0","method":"terminate","id":1})"))), 200);
    const auto stopped = Clock::now();
    ASSERT_TRUE(stop(10s));
    EXPECT_LT(Clock::now() - stopped, 3s);
    for (auto& wait : waits) EXPECT_NE(wait.get().find(kNull), std::string::npos);
    EXPECT_EQ(components->serving().commandThreads(), 0u);
}

TEST_F(HttpServerTest, AStopClosesTheIdleConnectionsAndAnswersThoseStillSending503) {
    tarvel::web_server::ServingLimits limits;
    limits.headDeadline = 60s;  // the stop, not the deadline, must end them
    ASSERT_TRUE(start(limits));
    std::vector<std::unique_ptr<RawConnection>> open;
    for (int i = 0; i < 24; ++i) {
        open.push_back(std::make_unique<RawConnection>(port));
        switch (i % 3) {
            case 0: open.back()->send("GET / HTTP/1.1\r\nHost: localhost\r\n"); break;
            case 1: open.back()->send(kHead + "\r\n{\"jsonrpc\""); break;
            default:  // kept alive after a reply
                open.back()->send(rpc(kPing));
                ASSERT_EQ(bodyOf(open.back()->receiveReply()), kPong);
        }
    }
    ASSERT_TRUE(becomes([&] { return components->serving().connections() == open.size(); }));
    // What is still on its way at the stop has not begun there.
    for (const auto& connection : open) ASSERT_TRUE(connection->delivered());

    const auto stopped = Clock::now();
    ASSERT_TRUE(stop(10s));
    EXPECT_LT(Clock::now() - stopped, 3s);
    for (std::size_t i = 0; i < open.size(); ++i) {
        SCOPED_TRACE(i);
        // Past the drain deadline the request not yet whole is told the server stops.
        if (i % 3 != 2) {
            const auto reply = open[i]->receiveReply();
            EXPECT_EQ(statusOf(reply), 503) << reply;
            EXPECT_EQ(headerOf(reply, "Retry-After"), "2");
            EXPECT_EQ(bodyOf(reply), "The server is stopping; try again in a moment");
        }
        EXPECT_EQ(open[i]->receiveAll(2s), "");
        EXPECT_TRUE(open[i]->closed);
    }
}

TEST_F(HttpServerTest, AStopStillAnswersARequestReceivedWhole) {
    ASSERT_TRUE(start());
    RawConnection sending(port);
    sending.send(kHead);
    RawConnection received(port);
    received.send(waitCall(1500));
    ASSERT_TRUE(log.waitFor(kRunStarted, 10s));
    ASSERT_TRUE(stop());
    const auto reply = received.receiveReply();
    EXPECT_EQ(statusOf(reply), 200) << reply;
    EXPECT_NE(reply.find(kNull), std::string::npos) << reply;
    EXPECT_EQ(headerOf(reply, "Connection"), "close");
    EXPECT_EQ(statusOf(sending.receiveReply()), 503);  // its head never came whole
    EXPECT_EQ(sending.receiveAll(2s), "");
    EXPECT_TRUE(sending.closed);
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
