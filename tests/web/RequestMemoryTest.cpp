// The memory budget of large requests: shares in the order asked, told when room comes rather
// than waited for, replies within their part; and the web server's large bodies held back by it
// (not refused), its large replies held to it.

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
#include "web/RequestMemory.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tarvel::test::becomes;
using tarvel::test::RawConnection;
using tarvel::test::exchangeLater;
using tarvel::test::rpc;
using tarvel::test::statusOf;
using tarvel::web_server::RequestMemory;
using Share = RequestMemory::Share;

/// What became of one resize: nothing yet, room given, or the budget closed first.
struct Asked {
    std::shared_ptr<std::optional<bool>> answer = std::make_shared<std::optional<bool>>();
    RequestMemory::Granted granted() const {
        return [answer = answer](bool given) { *answer = given; };
    }
    bool pending() const { return !answer->has_value(); }
    bool given() const { return answer->value_or(false); }
};

Asked resize(RequestMemory& memory, Share& share, std::size_t bytes, std::size_t toCome = 0) {
    Asked asked;
    memory.resize(share, bytes, toCome, asked.granted());
    return asked;
}

TEST(RequestMemory, SharesWithinTheBudgetInTheOrderAskedTold) {
    const auto memory = std::make_shared<RequestMemory>(100, 10);
    Share a;
    Share b;
    EXPECT_TRUE(resize(*memory, a, 60).given());
    EXPECT_TRUE(resize(*memory, b, 40).given());
    EXPECT_EQ(memory->inUse(), 100u);

    // Asked while the budget is taken: told later, in the order asked; nobody waits meanwhile.
    Share c;
    Share d;
    const auto forC = resize(*memory, c, 70);
    const auto forD = resize(*memory, d, 10);
    EXPECT_TRUE(forC.pending());
    EXPECT_TRUE(forD.pending()) << "room for it, but one asked before it";
    EXPECT_EQ(memory->waiting(), 2u);
    b = Share();
    EXPECT_TRUE(forC.pending() && forD.pending());
    a = Share();
    EXPECT_TRUE(forC.given());
    EXPECT_TRUE(forD.given());
    EXPECT_EQ(memory->inUse(), 80u);

    // A share that holds room and must grow goes before the new ones.
    Share e;
    const auto forE = resize(*memory, e, 30);
    const auto grow = resize(*memory, d, 80);
    EXPECT_TRUE(forE.pending() && grow.pending());
    c = Share();
    EXPECT_TRUE(grow.given());
    EXPECT_TRUE(forE.pending());
    EXPECT_EQ(d.bytes(), 80u);

    // Shrinking is at once, and makes room for those waiting.
    EXPECT_TRUE(resize(*memory, d, 5).given());
    EXPECT_TRUE(forE.given());
    // A share larger than the whole budget is given when nothing else is held.
    d = Share();
    e = Share();
    EXPECT_EQ(memory->inUse(), 0u);
    Share huge;
    EXPECT_TRUE(resize(*memory, huge, 500).given());
    EXPECT_TRUE(memory->isLarge(10));
    EXPECT_FALSE(memory->isLarge(9));
}

TEST(RequestMemory, AShareGoneOrReplacedWhileItWaitsIsNeverTold) {
    const auto memory = std::make_shared<RequestMemory>(100, 10);
    Share all;
    ASSERT_TRUE(resize(*memory, all, 100).given());
    std::optional<Share> leaving(std::in_place);
    const auto forLeaving = resize(*memory, *leaving, 50);
    Share replaced;
    const auto first = resize(*memory, replaced, 90);
    const auto second = resize(*memory, replaced, 40);
    Share last;
    const auto forLast = resize(*memory, last, 60);
    leaving.reset();
    all = Share();
    EXPECT_TRUE(forLeaving.pending()) << "told after it was gone";
    EXPECT_TRUE(first.pending()) << "the wait it replaced was told";
    EXPECT_TRUE(second.given());
    EXPECT_TRUE(forLast.given());
    EXPECT_EQ(memory->inUse(), 100u);
}

TEST(RequestMemory, ClosingTellsEveryWaitAndGrantsNoMore) {
    const auto memory = std::make_shared<RequestMemory>(100, 10);
    Share all;
    ASSERT_TRUE(resize(*memory, all, 100).given());
    Share waiting;
    const auto asked = resize(*memory, waiting, 10);
    memory->close();
    ASSERT_FALSE(asked.pending());
    EXPECT_FALSE(asked.given());
    all = Share();
    Share later;
    const auto refused = resize(*memory, later, 10);
    ASSERT_FALSE(refused.pending());
    EXPECT_FALSE(refused.given());
    // A reply made already is still given its share: it is sent, or cut by the stop.
    Share reply;
    EXPECT_TRUE(memory->takeReply(reply, 10));
}

// Replies do not wait, and hold half the budget at most, so that replies nobody reads cannot keep
// bodies from being read: one alone may be larger.
TEST(RequestMemory, RepliesTakeRoomAtOnceWithinHalfTheBudget) {
    const auto memory = std::make_shared<RequestMemory>(100, 10);
    Share first;
    Share second;
    Share third;
    EXPECT_TRUE(memory->takeReply(first, 30));
    EXPECT_TRUE(memory->takeReply(second, 20));
    EXPECT_FALSE(memory->takeReply(third, 1)) << "past half the budget";
    Share body;
    EXPECT_TRUE(resize(*memory, body, 50).given()) << "the other half stays the bodies'";
    first = Share();
    second = Share();
    body = Share();
    EXPECT_TRUE(memory->takeReply(third, 80)) << "one alone may take more";
    Share fourth;
    EXPECT_FALSE(memory->takeReply(fourth, 10));
    third = Share();
    ASSERT_TRUE(resize(*memory, body, 95).given());
    EXPECT_FALSE(memory->takeReply(fourth, 10)) << "no room now";
    EXPECT_EQ(memory->inUse(), 95u);
}

// When every share holding room waits to grow, none would ever give any back: the one with the
// least still to come grows beyond the budget (it gives its room back soonest), the others once
// room has come back. A newcomer with little to come goes before shares that hold much.
TEST(RequestMemory, SharesThatAllMustGrowDoNotWaitForEachOther) {
    const auto memory = std::make_shared<RequestMemory>(100, 10);
    Share farFromDone;
    Share nearlyDone;
    ASSERT_TRUE(resize(*memory, farFromDone, 60, 1000).given());
    ASSERT_TRUE(resize(*memory, nearlyDone, 30, 20).given());
    const auto farGrows = resize(*memory, farFromDone, 90, 970);
    EXPECT_TRUE(farGrows.pending()) << "the other may still give room back";
    const auto nearGrows = resize(*memory, nearlyDone, 50, 10);
    EXPECT_TRUE(nearGrows.given());
    EXPECT_TRUE(farGrows.pending());
    EXPECT_EQ(memory->inUse(), 110u);
    nearlyDone = Share();
    EXPECT_TRUE(farGrows.given());
    EXPECT_EQ(memory->inUse(), 90u);

    // The budget held by one that waits for more and never ends: a newcomer is still served.
    const auto farGrowsAgain = resize(*memory, farFromDone, 100, 900);
    ASSERT_TRUE(farGrowsAgain.given());
    const auto stillMore = resize(*memory, farFromDone, 150, 850);
    EXPECT_TRUE(stillMore.given()) << "alone, it may grow beyond the budget";
    Share newcomer;
    const auto forNewcomer = resize(*memory, newcomer, 20, 5);
    EXPECT_TRUE(forNewcomer.pending()) << "the other may give room back";
    const auto farWaits = resize(*memory, farFromDone, 200, 800);
    EXPECT_TRUE(forNewcomer.given());
    EXPECT_TRUE(farWaits.pending());
}

// Many owners asking and giving back on threads of their own: every wait is told once, and all
// room comes back.
TEST(RequestMemory, OwnersOnManyThreadsAreEachToldOnce) {
    const auto memory = std::make_shared<RequestMemory>(1000, 10);
    std::atomic<int> told{0};
    std::vector<std::thread> owners;
    for (int t = 0; t < 8; ++t) {
        owners.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                Share share;
                std::promise<bool> room;
                memory->resize(share, 100 + 50 * (i % 5), 0, [&](bool given) {
                    ++told;
                    room.set_value(given);
                });
                ASSERT_TRUE(room.get_future().get());
            }
        });
    }
    for (auto& owner : owners) owner.join();
    EXPECT_EQ(told, 8 * 200);
    EXPECT_EQ(memory->inUse(), 0u);
}

using RequestMemoryTest = tarvel::test::WebFixture;

/// A "wait" whose params carry `padding` bytes more: a large body that takes `millis` to be worked on.
std::string largeWait(int millis, std::size_t padding) {
    return rpc(R"({"jsonrpc":"2.0","method":"wait","id":1,"params":{"delay":)" + std::to_string(millis) +
               R"(,"padding":")" + std::string(padding, 'x') + "\"}}");
}

// A body that finds no room is not read further, nor refused: it is answered once room comes,
// while small requests go by.
TEST_F(RequestMemoryTest, ABodyThatWaitsForRoomIsAnsweredOnceRoomComes) {
    tarvel::web_server::ServingLimits limits;
    limits.largeTransfer = 64u << 10;
    limits.memoryBudget = 1u << 20;  // a body of 300 KB works at 900 KB: one at a time
    ASSERT_TRUE(start(limits));
    const auto sent = Clock::now();
    auto first = exchangeLater(port, largeWait(1500, 300000));
    ASSERT_TRUE(log.waitFor("\"delay\":1500", 10s));
    auto second = exchangeLater(port, largeWait(0, 300000));
    ASSERT_TRUE(becomes([&] { return components->requestMemory()->waiting() == 1; })) << "the second waits for room";
    EXPECT_EQ(statusOf(exchange(rpc(tarvel::test::kPing))), 200) << "a small one goes by";
    EXPECT_EQ(second.wait_for(0ms), std::future_status::timeout);
    EXPECT_EQ(statusOf(first.get()), 200);
    EXPECT_EQ(statusOf(second.get()), 200);
    EXPECT_GE(Clock::now() - sent, 1500ms);
    EXPECT_TRUE(becomes([&] { return components->requestMemory()->inUse() == 0; }));
}

TEST_F(RequestMemoryTest, ABodyOfAFewKiBTakesItsShareWhileItIsWorkedOn) {
    ASSERT_TRUE(start());  // the default limits
    const auto& memory = components->requestMemory();
    auto working = exchangeLater(port, largeWait(1500, 8000));
    ASSERT_TRUE(log.waitFor("\"delay\":1500", 10s));
    EXPECT_GE(memory->inUse(), 3u * 8000);
    EXPECT_EQ(statusOf(working.get()), 200);
    EXPECT_TRUE(becomes([&] { return memory->inUse() == 0; }));
}

TEST_F(RequestMemoryTest, AReplyWithoutRoomIsRefused503WithRetryAfter) {
    tarvel::web_server::ServingLimits limits;
    limits.largeTransfer = 64u << 10;
    limits.memoryBudget = 1u << 20;
    ASSERT_TRUE(start(limits));
    const nlohmann::json section = std::string(300000, 's');
    ASSERT_EQ(statusOf(exchange(rpc(nlohmann::json{{"jsonrpc", "2.0"}, {"method", "writeSettings"}, {"id", 1},
                                                   {"params", {{"section", "large"}, {"settings", section}}}}
                                        .dump()))),
              200);
    // At work a body of 300 KB takes three times its length: no room for a reply of 300 KB beside it.
    auto holding = exchangeLater(port, largeWait(2000, 300000));
    ASSERT_TRUE(log.waitFor("\"delay\":2000", 10s));
    const auto read = rpc(R"({"jsonrpc":"2.0","method":"readSettings","id":1,"params":{"section":"large"}})");
    const auto refused = exchange(read);
    EXPECT_EQ(statusOf(refused), 503) << refused.substr(0, 200);
    EXPECT_EQ(tarvel::test::headerOf(refused, "Retry-After"), "2");
    EXPECT_EQ(statusOf(holding.get()), 200);
    EXPECT_EQ(statusOf(exchange(read)), 200) << "with room again";
}

/// Writes a section of `size` bytes of text.
void writeSection(int port, const std::string& name, std::size_t size) {
    RawConnection writer(port);
    ASSERT_TRUE(writer.send(rpc(nlohmann::json{{"jsonrpc", "2.0"}, {"method", "writeSettings"}, {"id", 1},
                                               {"params", {{"section", name}, {"settings", std::string(size, 's')}}}}
                                    .dump())));
    ASSERT_EQ(statusOf(writer.receiveReply(120s)), 200);  // megabytes take a while under a sanitizer
}

const std::string kReadLarge = rpc(R"({"jsonrpc":"2.0","method":"readSettings","id":1,"params":{"section":"large"}})");

// Replies nobody reads hold half the budget at most: a write whose body needs room beside them is
// answered at once, and the replies beyond that half are refused.
TEST_F(RequestMemoryTest, RepliesNeverReadCannotKeepABodyWaiting) {
    tarvel::web_server::ServingLimits limits;
    limits.memoryBudget = 48u << 20;  // one reply of 16 MB, far more than the sockets hold, at a time
    ASSERT_TRUE(start(limits));
    writeSection(port, "large", 16u << 20);
    std::vector<std::unique_ptr<RawConnection>> notReading;
    int refused = 0;
    for (int i = 0; i < 4; ++i) {
        notReading.push_back(std::make_unique<RawConnection>(port));
        notReading.back()->send(kReadLarge);
        ASSERT_TRUE(notReading.back()->readable(120s));  // a reply under way, or refused
        if (statusOf(notReading.back()->receive(32)) == 503) ++refused;
    }
    EXPECT_EQ(refused, 3);
    EXPECT_LE(components->requestMemory()->inUse(), 17u << 20);

    const auto write = rpc(nlohmann::json{{"jsonrpc", "2.0"}, {"method", "writeSettings"}, {"id", 1},
                                          {"params", {{"section", "small"}, {"settings", std::string(50000, 'w')}}}}
                               .dump());
    const auto sent = Clock::now();
    EXPECT_EQ(statusOf(exchange(write)), 200);
    // Rewriting a settings file of 16 MB takes seconds under a sanitizer; a body kept waiting for
    // the replies' room would wait for their deadline, a minute.
    EXPECT_LT(Clock::now() - sent, 15s);
}

// A reply nobody reads is dropped at its deadline (the longest pause its lead in the sockets'
// buffers earns), and gives its room back to the next.
TEST_F(RequestMemoryTest, AReplyNotReadIsDroppedAtItsDeadlineAndItsRoomGoesToTheNext) {
    tarvel::web_server::ServingLimits limits;
    limits.memoryBudget = 24u << 20;  // one reply of 16 MB at a time
    limits.stallLimit = 1s;
    limits.longestPause = 2s;
    ASSERT_TRUE(start(limits));
    writeSection(port, "large", 16u << 20);  // far more than the sockets hold
    const auto& read = kReadLarge;
    RawConnection notReading(port);
    notReading.send(read);
    ASSERT_TRUE(notReading.readable(120s));  // its reply under way, holding the room
    ASSERT_TRUE(becomes([&] { return components->requestMemory()->inUse() >= (16u << 20); }, 120s));
    ASSERT_TRUE(becomes([&] { return components->requestMemory()->inUse() == 0; }, 30s)) << "dropped";
    EXPECT_LT(notReading.receiveAll(10s).size(), 16u << 20) << "its reply was cut";
    RawConnection reader(port);
    reader.send(read);
    const auto reply = reader.receiveReply(120s);
    EXPECT_EQ(statusOf(reply), 200);
    EXPECT_GT(reply.size(), 16u << 20);
}

}  // namespace
