// The command threads: one for each command at work, none left once they are done.

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "WebFixture.h"
#include "web/CommandThreads.h"

namespace {

using namespace std::chrono_literals;
using tarvel::test::becomes;
using tarvel::web_server::CommandThreads;

TEST(CommandThreads, AThreadForEachCommandAtWorkAndNoneAfter) {
    CommandThreads threads;
    std::promise<void> release;
    const auto released = release.get_future().share();
    std::atomic<int> started{0};
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(threads.run([&, released] {
            ++started;
            released.wait();
        }));
    }
    // Every command at work at once: none waits for another.
    ASSERT_TRUE(becomes([&] { return started == 6; }));
    EXPECT_EQ(threads.count(), 6u);
    release.set_value();
    ASSERT_TRUE(becomes([&] { return threads.count() == 0; })) << "idle threads end";

    // A command that throws ends itself only.
    std::atomic<bool> after{false};
    ASSERT_TRUE(threads.run([] { throw std::runtime_error("a command's fault"); }));
    ASSERT_TRUE(threads.run([&] { after = true; }));
    threads.join();
    EXPECT_TRUE(after);
    EXPECT_EQ(threads.count(), 0u);
}

// A stop waits for the commands at work, not for the threads' idle: the threads that wait for a
// next command end as it begins, and those that finish a command later end with it.
TEST(CommandThreads, AJoinEndsTheIdleThreadsAtOnce) {
    const auto idle = std::chrono::milliseconds(60s);
    CommandThreads threads(idle);
    std::promise<void> release;
    const auto released = release.get_future().share();
    std::atomic<int> done{0};
    ASSERT_TRUE(threads.run([&] { ++done; }));
    ASSERT_TRUE(threads.run([&, released] {
        released.wait();
        ++done;
    }));
    ASSERT_TRUE(becomes([&] { return done == 1; }));
    const auto start = std::chrono::steady_clock::now();
    auto joined = std::async(std::launch::async, [&] { threads.join(); });
    EXPECT_EQ(joined.wait_for(100ms), std::future_status::timeout) << "a command at work is waited for";
    release.set_value();
    joined.get();
    EXPECT_EQ(done, 2);
    EXPECT_EQ(threads.count(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, idle / 2);
}

}  // namespace
