// The memory budget of large requests: shares in the order asked, waits that end, and the web
// server's large bodies and replies held to it.

#include <chrono>
#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <thread>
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
    EXPECT_TRUE(memory.tryTake(6).has_value()) << "small beside the budget: it goes past";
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

template <typename Condition>
bool becomes(Condition&& condition, std::chrono::seconds within = 10s) {
    const auto deadline = Clock::now() + within;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(RequestMemory, ASlowTransferGivesWayToARequestThatWaits) {
    RequestMemory memory(100, 10, 10s, 200ms, 1s);
    RequestMemory::Transfer slow;
    slow.total = 1000;
    auto held = memory.take(80, &slow);
    ASSERT_TRUE(held.has_value());
    slow.moved = 10;  // at its pace, the rest would take far longer than a second

    auto waiting = std::async(std::launch::async, [&] { return memory.take(50).has_value(); });
    ASSERT_TRUE(becomes([&] { return slow.yield.load(); }));
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout) << "room only once the slow one gives it back";
    held.reset();
    EXPECT_TRUE(waiting.get());

    // One that is about to finish is not asked; nor is one with nothing more to move.
    RequestMemory::Transfer quick;
    quick.total = 1000;
    RequestMemory::Transfer done;
    auto quickShare = memory.take(50, &quick);
    auto doneShare = memory.take(50, &done);
    quick.moved = 990;
    const auto asked = Clock::now();
    EXPECT_FALSE(memory.take(10, nullptr, 600ms).has_value());
    EXPECT_GE(Clock::now() - asked, 600ms);
    EXPECT_FALSE(quick.yield);
    EXPECT_FALSE(done.yield);

    // A transfer asked to give way ends its own wait for more.
    quick.yield = true;
    EXPECT_FALSE(quickShare->resize(80));
    EXPECT_EQ(quickShare->bytes(), 50u);
}

TEST(RequestMemory, SharesShrinkAtOnceAndTwoThatMustGrowDoNotWaitForEachOther) {
    RequestMemory memory(100, 10, 10s);
    auto a = memory.take(60);
    auto b = memory.take(40);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->resize(20));
    EXPECT_EQ(memory.inUse(), 60u);

    // Both must grow, and each waits for the other: one grows beyond the budget, and the other
    // once that one is done.
    std::optional<RequestMemory::Share>* shares[] = {&a, &b};
    std::future<bool> grows[] = {std::async(std::launch::async, [&] { return a->resize(90); }),
                                 std::async(std::launch::async, [&] { return b->resize(70); })};
    int first = -1;
    ASSERT_TRUE(becomes([&] {
        for (int i = 0; i < 2; ++i) {
            if (grows[i].wait_for(0ms) == std::future_status::ready) first = i;
        }
        return first >= 0;
    }));
    EXPECT_TRUE(grows[first].get());
    EXPECT_EQ(grows[1 - first].wait_for(200ms), std::future_status::timeout);
    shares[first]->reset();
    EXPECT_TRUE(grows[1 - first].get());
    EXPECT_EQ(memory.inUse(), first == 0 ? 70u : 90u);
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

TEST_F(RequestMemoryTest, ABodyOfAFewKiBTakesItsShareWhileItIsWorkedOn) {
    ASSERT_TRUE(start());  // the default limits
    const auto& memory = components->requestMemory();
    auto working = exchangeLater(port, largeWait(1500, 8000));
    ASSERT_TRUE(log.waitFor("\"delay\":1500", 10s));
    EXPECT_GE(memory->inUse(), 3u * 8000);
    EXPECT_EQ(statusOf(working.get()), 200);
    EXPECT_EQ(memory->inUse(), 0u);
}

// A client that declares a large body and sends it slowly gives its room up to a request that
// needs it, and is answered 503 with Retry-After; the other is served within seconds.
TEST_F(RequestMemoryTest, ASlowBodyGivesItsRoomToOneThatWaits) {
    tarvel::web_server::ServingLimits limits;
    limits.memoryBudget = 1u << 20;  // a body of 200 KB takes 800 KB while it arrives: one at a time
    limits.memoryYield = 300ms;
    limits.slowTransfer = 5s;
    ASSERT_TRUE(start(limits));
    const auto slowBody = largeWait(0, 200000);
    RawConnection slow(port);
    ASSERT_TRUE(slow.send(slowBody.substr(0, slowBody.find("\r\n\r\n") + 4)));
    std::atomic<bool> sending{true};
    auto trickle = std::async(std::launch::async, [&] {
        const auto body = slowBody.substr(slowBody.find("\r\n\r\n") + 4);
        for (std::size_t at = 0; sending && at < body.size(); at += 100) {
            if (!slow.send(body.substr(at, 100))) return;
            std::this_thread::sleep_for(100ms);  // the client's pace: 1 KB/s
        }
    });
    ASSERT_TRUE(becomes([&] { return components->requestMemory()->inUse() > 0; }));

    const auto sent = Clock::now();
    EXPECT_EQ(statusOf(exchange(largeWait(0, 200000))), 200);
    EXPECT_LT(Clock::now() - sent, 4s);
    const auto reply = slow.receive(65536, 10s);
    sending = false;
    trickle.get();
    EXPECT_EQ(statusOf(reply), 503) << reply;
    EXPECT_NE(reply.find("Retry-After: "), std::string::npos);
}

// A client that does not read its large reply gives its room up to the next reply: that one is
// refused once with Retry-After, and served when asked again.
TEST_F(RequestMemoryTest, AReplyNotReadGivesItsRoomToTheNext) {
    tarvel::web_server::ServingLimits limits;
    limits.memoryBudget = 24u << 20;  // one reply of 16 MB at a time
    limits.memoryYield = 300ms;
    limits.slowTransfer = 2s;
    ASSERT_TRUE(start(limits));
    const nlohmann::json section = std::string(16u << 20, 's');  // far more than the sockets hold
    // Sixteen megabytes take a while under a sanitizer.
    const auto slowExchange = [&](const std::string& request) {
        RawConnection connection(port);
        connection.send(request);
        return connection.receiveAll(120s);
    };
    ASSERT_EQ(statusOf(slowExchange(rpc(nlohmann::json{{"jsonrpc", "2.0"}, {"method", "writeSettings"}, {"id", 1},
                                                       {"params", {{"section", "large"}, {"settings", section}}}}
                                            .dump()))),
              200);
    const auto read = rpc(R"({"jsonrpc":"2.0","method":"readSettings","id":1,"params":{"section":"large"}})");
    RawConnection notReading(port);
    notReading.send(read);
    ASSERT_TRUE(notReading.readable(120s));  // its reply under way, holding the room
    ASSERT_TRUE(becomes([&] { return components->requestMemory()->inUse() >= (16u << 20); }));

    const auto refused = slowExchange(read);
    EXPECT_EQ(statusOf(refused), 503);
    EXPECT_NE(refused.find("Retry-After: 2"), std::string::npos);
    // Once it has not moved for five times the yield time, the holder gives way.
    ASSERT_TRUE(becomes(
        [&] {
            const auto reply = slowExchange(read);
            return statusOf(reply) == 200 && reply.size() > (16u << 20);
        },
        120s));
    EXPECT_EQ(notReading.receiveAll(10s).size() < (16u << 20) + 100, true) << "its reply was cut";
}

}  // namespace
