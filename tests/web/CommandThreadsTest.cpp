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

}  // namespace
