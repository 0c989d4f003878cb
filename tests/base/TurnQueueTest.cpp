#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/TurnQueue.h"

namespace tarvel::zef_server {
namespace {

using namespace std::chrono_literals;

// Until `count` callers wait in `turns`; a busy machine may be slow to start them.
void awaitWaiting(const TurnQueue& turns, std::size_t count) {
    for (int tries = 0; tries < 10000 && turns.waiting() < count; ++tries) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(turns.waiting(), count);
}

// With one place or two, the waiters take their turns in the order they came.
TEST(TurnQueue, TurnsGoInTheOrderTheyWereAskedForWithAnyNumberOfPlaces) {
    for (const std::size_t places : {1u, 2u}) {
        TurnQueue turns(places);
        for (std::size_t i = 0; i < places; ++i) turns.lock();  // every place held
        std::mutex mutex;
        std::vector<int> order;
        std::vector<std::future<void>> waits;
        for (int i = 0; i < 4; ++i) {
            waits.push_back(std::async(std::launch::async, [&, i] {
                const std::lock_guard turn(turns);
                const std::lock_guard lock(mutex);
                order.push_back(i);
            }));
            awaitWaiting(turns, static_cast<std::size_t>(i) + 1);
        }
        // One place set free, the others held: the waiters pass through it one after another.
        turns.unlock();
        for (auto& wait : waits) ASSERT_EQ(wait.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3})) << places << " places";
        EXPECT_EQ(turns.waiting(), 0u);
        for (std::size_t i = 1; i < places; ++i) turns.unlock();
    }
}

// A waiter gives up when a recheck finds its reason, at once and without a look of its own; the
// one behind it then has its turn. A free turn is taken whatever the reason says.
TEST(TurnQueue, AWaiterGivesUpAtTheRecheckAfterItsReasonCame) {
    TurnQueue turns;
    std::atomic<bool> stop{false};
    const auto giveUp = [&] { return stop.load(); };
    turns.lock();
    auto first = std::async(std::launch::async, [&] { return turns.lockUnless(giveUp); });
    awaitWaiting(turns, 1);
    auto second = std::async(std::launch::async, [&] {
        turns.lock();
        turns.unlock();
    });
    awaitWaiting(turns, 2);
    stop = true;
    turns.recheck();
    ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(first.get());
    EXPECT_EQ(turns.waiting(), 1u);
    turns.unlock();
    ASSERT_EQ(second.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(turns.lockUnless(giveUp));
    turns.unlock();
}

}  // namespace
}  // namespace tarvel::zef_server
