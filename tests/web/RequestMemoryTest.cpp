// The memory budget of large requests: shares in the order asked, waits that end, and the web
// server's large bodies and replies held to it.

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "WebFixture.h"
#include "web/RequestMemory.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tarvel::test::RawConnection;
using tarvel::test::statusOf;
using tarvel::test::rpc;
using tarvel::test::exchangeLater;
using tarvel::web_server::RequestMemory;

TEST(RequestMemory, SharesWithinTheBudgetInTheOrderAsked) {
    RequestMemory memory(100, 10, 10s);
    auto a = memory.take(60);
    ASSERT_TRUE(a.has_value());
    auto b = memory.tryTake(40);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(memory.inUse(), 100u);
    EXPECT_FALSE(memory.tryTake(1).has_value()) << "no room";

    // A share asked for while the budget is taken waits; those asked later wait behind it.
    auto waiting = std::async(std::launch::async, [&] { return memory.take(70).has_value(); });
    EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
    b.reset();
    EXPECT_FALSE(memory.tryTake(10).has_value()) << "room, but one waits before it";
    a.reset();
    EXPECT_TRUE(waiting.get());
    EXPECT_EQ(memory.inUse(), 0u);

    // Larger than the whole budget: given when nothing else is out.
    auto huge = memory.tryTake(500);
    ASSERT_TRUE(huge.has_value());
    EXPECT_FALSE(memory.tryTake(1).has_value());
    huge.reset();
    EXPECT_TRUE(memory.isLarge(10));
    EXPECT_FALSE(memory.isLarge(9));
}

TEST(RequestMemory, AWaitEndsAtTheLongestWaitOrWhenClosed) {
    RequestMemory memory(100, 10, 300ms);
    auto all = memory.take(100);
    const auto asked = Clock::now();
    EXPECT_FALSE(memory.take(10).has_value());
    EXPECT_GE(Clock::now() - asked, 300ms);

    RequestMemory closing(100, 10, 60s);
    auto held = closing.take(100);
    auto waiting = std::async(std::launch::async, [&] { return closing.take(10).has_value(); });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    closing.close();
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    held.reset();
    EXPECT_FALSE(closing.take(1).has_value());
    // A reply made already is still given its share: it is sent, or cut by the stop.
    EXPECT_TRUE(closing.tryTake(1).has_value());
}

using RequestMemoryTest = tarvel::test::WebFixture;

/// A "wait" whose params carry `padding` bytes more: a large body that takes `millis` to be worked on.
std::string largeWait(int millis, std::size_t padding) {
    return rpc(R"({"jsonrpc":"2.0","method":"wait","id":1,"params":{"delay":)" + std::to_string(millis) +
               R"(,"padding":")" + std::string(padding, 'x') + "\"}}");
}

TEST_F(RequestMemoryTest, LargeBodiesWaitTheirTurnWhileSmallOnesGoBy) {
    tarvel::web_server::ServingLimits limits;
    limits.largeTransfer = 64u << 10;
    limits.memoryBudget = 1u << 20;  // a body of 200 KB counts 800 KB: one at a time
    limits.memoryWait = 5s;
    ASSERT_TRUE(start(limits));
    const auto sent = Clock::now();
    auto first = exchangeLater(port, largeWait(1000, 200000));
    auto second = exchangeLater(port, largeWait(1000, 200000));
    EXPECT_EQ(statusOf(first.get()), 200);
    EXPECT_EQ(statusOf(second.get()), 200);
    EXPECT_GE(Clock::now() - sent, 2s) << "the two bodies were worked on one after the other";

    // Small ones go by at once meanwhile.
    auto holding = exchangeLater(port, largeWait(3000, 200000));
    ASSERT_TRUE(log.waitFor("CommandManager::Run(), raw request", 10s));
    EXPECT_EQ(statusOf(exchange(rpc(R"({"jsonrpc":"2.0","method":"ping","id":1})"))), 200);
    EXPECT_EQ(statusOf(holding.get()), 200);
}

TEST_F(RequestMemoryTest, WithoutRoomABodyOrAReplyIsRefused503WithRetryAfter) {
    tarvel::web_server::ServingLimits limits;
    limits.largeTransfer = 64u << 10;
    limits.memoryBudget = 1u << 20;
    limits.memoryWait = 300ms;
    limits.replyMemoryWait = 300ms;
    ASSERT_TRUE(start(limits));
    const nlohmann::json section = std::string(300000, 's');
    ASSERT_EQ(statusOf(exchange(rpc(nlohmann::json{{"jsonrpc", "2.0"}, {"method", "writeSettings"}, {"id", 1},
                                                   {"params", {{"section", "large"}, {"settings", section}}}}
                                        .dump()))),
              200);

    // At work it takes three times its length: too much for a body of 200 KB or a reply of 300 KB
    // beside it.
    auto holding = exchangeLater(port, largeWait(2000, 300000));
    ASSERT_TRUE(log.waitFor("\"delay\":2000", 10s));
    struct Case {
        const char* name;
        std::string request;
    };
    const Case cases[] = {
        {"a body", largeWait(0, 200000)},
        // Still being sent when refused: read away, so that the client can send it all and
        // read the 503 rather than meet a reset.
        {"a body larger than the sockets hold", largeWait(0, 16u << 20)},
        {"a reply", rpc(R"({"jsonrpc":"2.0","method":"readSettings","id":1,"params":{"section":"large"}})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(port);
        EXPECT_TRUE(connection.send(c.request));
        const auto reply = connection.receiveAll();
        EXPECT_EQ(statusOf(reply), 503) << reply.substr(0, 200);
        EXPECT_NE(reply.find("Retry-After: "), std::string::npos);
    }
    EXPECT_EQ(statusOf(holding.get()), 200);
    // With room again, a body and a reply are served.
    for (const auto* c : {&cases[0], &cases[2]}) EXPECT_EQ(statusOf(exchange(c->request)), 200) << c->name;
}

}  // namespace
