#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/ZefServerState.h"

namespace tarvel::zef_server {
namespace {

using S = ZefServerStateId;
using Clock = ZefServerState::Clock;
using std::chrono::milliseconds;

TEST(ZefServerState, StartsNotReady) { EXPECT_EQ(ZefServerState().get(), S::NOT_READY); }

// A reload never overrides a terminate; a terminate overrides a pending reload, so that a stop
// answered success is never lost.
TEST(ZefServerState, TerminateIsFinalAndAReloadNeverOverridesIt) {
    enum Request { RELOAD, TERMINATE, TERMINATE_IF_SERVING };
    struct Case {
        S from;
        Request request;
        S to;
    };
    const Case cases[] = {
        {S::NOT_READY, RELOAD, S::RELOAD},
        {S::NOT_READY, TERMINATE, S::TERMINATE},
        {S::NOT_READY, TERMINATE_IF_SERVING, S::NOT_READY},
        {S::READY, RELOAD, S::RELOAD},
        {S::READY, TERMINATE, S::TERMINATE},
        {S::READY, TERMINATE_IF_SERVING, S::TERMINATE},
        {S::RELOAD, RELOAD, S::RELOAD},
        {S::RELOAD, TERMINATE, S::TERMINATE},
        {S::RELOAD, TERMINATE_IF_SERVING, S::RELOAD},  // Ctrl+C lets a pending reload go on
        {S::TERMINATE, RELOAD, S::TERMINATE},
        {S::TERMINATE, TERMINATE, S::TERMINATE},
        {S::TERMINATE, TERMINATE_IF_SERVING, S::TERMINATE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.from) << " request " << int(c.request));
        ZefServerState state;
        state.set(c.from);
        switch (c.request) {
            case RELOAD: state.reload(); break;
            case TERMINATE: state.terminate(); break;
            case TERMINATE_IF_SERVING: EXPECT_EQ(state.terminateIfServing(), c.from == S::READY); break;
        }
        EXPECT_EQ(state.get(), c.to);
    }
}

TEST(ZefServerState, SetStoresWhateverTheValueWas) {
    ZefServerState state;
    state.terminate();
    state.set(S::READY);
    EXPECT_EQ(state.get(), S::READY);
    state.set(S::NOT_READY);
    EXPECT_EQ(state.get(), S::NOT_READY);
}

// Reloads and terminates from many threads at once: no update is lost. Once a terminate has
// returned the value is TERMINATE for good, whatever reloads come at the same time.
TEST(ZefServerState, NoTerminateIsLostBesideConcurrentReloads) {
    for (int round = 0; round < 50; ++round) {
        ZefServerState state;
        state.set(S::READY);
        std::atomic<bool> go{false};
        std::atomic<bool> lost{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&, i] {
                while (!go) std::this_thread::yield();
                for (int k = 0; k < 100; ++k) {
                    if (i % 2 == 0) {
                        state.reload();
                        if (state.get() != S::RELOAD && state.get() != S::TERMINATE) lost = true;
                    } else {
                        (k % 2 == 0) ? state.terminate() : (void)state.terminateIfServing();
                        if (k % 2 == 0 && state.get() != S::TERMINATE) lost = true;
                    }
                }
            });
        }
        go = true;
        for (auto& t : threads) t.join();
        EXPECT_FALSE(lost);
        EXPECT_EQ(state.get(), S::TERMINATE);
    }
}

// The waits end when the state changes, not at a later look; a wait that finds the state
// stopping already ends at once.
TEST(ZefServerState, AWaitForTheStopEndsAsTheStateChanges) {
    for (const auto stop : {&ZefServerState::reload, &ZefServerState::terminate}) {
        ZefServerState state;
        state.set(S::READY);
        std::vector<std::future<bool>> waits;
        for (int i = 0; i < 4; ++i) {
            waits.push_back(std::async(std::launch::async, [&] { return state.waitForStop(Clock::time_point::max()); }));
        }
        EXPECT_EQ(waits[0].wait_for(milliseconds(50)), std::future_status::timeout);
        const auto asked = Clock::now();
        (state.*stop)();
        for (auto& wait : waits) {
            ASSERT_EQ(wait.wait_for(std::chrono::seconds(30)), std::future_status::ready);
            EXPECT_TRUE(wait.get());
        }
        // The threads woke at once; a busy machine may be slow to run them.
        EXPECT_LT(Clock::now() - asked, std::chrono::seconds(5));
        EXPECT_TRUE(state.waitForStop(Clock::now() - std::chrono::hours(1)));
    }
}

TEST(ZefServerState, AWaitForTheStopEndsAtItsDeadline) {
    ZefServerState state;
    state.set(S::READY);
    const auto start = Clock::now();
    EXPECT_FALSE(state.waitForStop(start + milliseconds(120)));
    EXPECT_GE(Clock::now() - start, milliseconds(120));
    EXPECT_FALSE(state.waitForStop(start));  // past already
}

// Every change wakes, on the changing thread, whoever watches until the handle goes.
TEST(ZefServerState, AWatchIsCalledAtEachChangeUntilItsHandleGoes) {
    ZefServerState state;
    std::vector<S> seen;
    auto watch = state.onChange([&] { seen.push_back(state.get()); });
    state.set(S::READY);
    state.reload();
    EXPECT_FALSE(state.terminateIfServing());  // no change: RELOAD stays
    state.terminate();
    EXPECT_EQ(seen, (std::vector<S>{S::READY, S::RELOAD, S::TERMINATE}));
    watch.reset();
    state.set(S::NOT_READY);
    EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
}  // namespace tarvel::zef_server
