// Request heads: a browser's, with cookies of several KiB, is served; one beyond the limits is
// answered 431 and its connection closed; and with the bound on connections filled by unfinished
// heads of any size, what they hold stays within the heads' budget while pings are answered.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "WebFixture.h"
#include "web/HeadScan.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tarvel::test::bodyOf;
using tarvel::test::headerOf;
using tarvel::test::kPing;
using tarvel::test::kPong;
using tarvel::test::RawConnection;
using tarvel::test::statusOf;
using tarvel::web_server::HeadScan;

using RequestHeadTest = tarvel::test::WebFixture;

/// `count` header lines of `length` bytes each (their names numbered from `name`).
std::string lines(int count, std::size_t length, const std::string& name = "Cookie-") {
    std::string text;
    for (int i = 0; i < count; ++i) text += name + std::to_string(i) + ": " + std::string(length, 'c') + "\r\n";
    return text;
}

TEST_F(RequestHeadTest, AHeadBeyondTheLimitsIs431AndAnHonestLargeHeadIsServed) {
    ASSERT_TRUE(start());
    const std::string get = "GET / HTTP/1.1\r\nHost: localhost\r\n";
    const std::string post = "POST /rpc HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(kPing.size()) + "\r\n";
    struct Case {
        const char* name;
        std::string request;
        int status;
        std::string body;  ///< of a 200
    };
    const Case cases[] = {
        {"a browser's head", get + "User-Agent: Mozilla/5.0\r\nAccept: */*\r\nCookie: a=1\r\n\r\n", 200, "<p>index</p>"},
        {"cookies of 16 KB", get + lines(4, 4000) + "\r\n", 200, "<p>index</p>"},
        {"cookies of 40 KB with a body", post + lines(8, 5000) + "\r\n" + kPing, 200, kPong},
        {"100 fields, Host the first", get + lines(99, 10) + "\r\n", 200, "<p>index</p>"},
        {"a head of 70 KB", get + lines(14, 5000) + "\r\n", 431, ""},
        {"101 fields", get + lines(100, 10) + "\r\n", 431, ""},
        {"a line of 70 KB", get + "X-Long: " + std::string(70000, 'x') + "\r\n\r\n", 431, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(port);
        connection.send(c.request);
        const auto reply = connection.receiveReply();
        EXPECT_EQ(statusOf(reply), c.status) << reply.substr(0, 200);
        if (c.status == 200) {
            EXPECT_EQ(bodyOf(reply), c.body);
            connection.send(c.request);  // kept alive: the next request on the same connection
            EXPECT_EQ(bodyOf(connection.receiveReply()), c.body);
        } else {
            EXPECT_EQ(headerOf(reply, "Connection"), "close");
            EXPECT_EQ(connection.receiveAll(5s), "");
            EXPECT_TRUE(connection.closed);
        }
    }
}

// Each of the connections holds a head of 60 KB that never ends: past the room every connection
// has, they take the heads' budget and then wait for more, not reading meanwhile. Pings are
// answered beside them, the heads' deadline ends them, and an honest large head is then served.
TEST_F(RequestHeadTest, HeadsOfAnySizeAtTheBoundStayWithinTheHeadsBudget) {
    tarvel::web_server::ServingLimits limits;
    limits.maxConnections = 40;
    limits.headDeadline = 3s;
    limits.headBudget = 1u << 20;
    ASSERT_TRUE(start(limits));
    const auto& heads = components->serving().headMemory();
    const std::string unfinished = "GET / HTTP/1.1\r\nHost: localhost\r\n" + lines(12, 5000);
    std::vector<std::unique_ptr<RawConnection>> flood;
    for (int i = 0; i < 40; ++i) {
        flood.push_back(std::make_unique<RawConnection>(port));
        flood.back()->send(unfinished);
    }
    ASSERT_TRUE(tarvel::test::becomes([&] { return heads->waiting() >= 10; })) << "the budget taken";
    // One head at a time may grow past the budget when every head that holds room waits for more.
    const auto most = limits.headBudget + HeadScan::cost(HeadScan::kMaxBytes);
    for (int i = 0; i < 5; ++i) {
        EXPECT_LE(heads->inUse(), most);
        const auto sent = Clock::now();
        RawConnection pinging(port);
        pinging.send(tarvel::test::rpc(kPing));
        EXPECT_EQ(bodyOf(pinging.receiveReply()), kPong);
        EXPECT_LT(Clock::now() - sent, 1s);
    }
    for (auto& connection : flood) {
        EXPECT_EQ(connection->receiveAll(10s), "") << "closed without a reply";
        EXPECT_TRUE(connection->closed);
    }
    EXPECT_TRUE(tarvel::test::becomes([&] { return heads->inUse() == 0; })) << "given back";
    RawConnection honest(port);
    honest.send("GET / HTTP/1.1\r\nHost: localhost\r\n" + lines(4, 4000) + "\r\n");
    EXPECT_EQ(bodyOf(honest.receiveReply()), "<p>index</p>");
}

}  // namespace
