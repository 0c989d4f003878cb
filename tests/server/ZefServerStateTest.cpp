/*
 * Tests the server state value. It starts NOT_READY, and set stores any value. Reload or terminate
 * changes the state only from NOT_READY or READY and leaves either stop state as it is. A
 * concurrent test checks that the first stop request wins.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/ZefServerState.h"

namespace tarvel::zef_server {
namespace {

using S = ZefServerStateId;

TEST(ZefServerState, StartsNotReady) { EXPECT_EQ(ZefServerState().get(), S::NOT_READY); }

TEST(ZefServerState, ReloadAndTerminateRefuseEachOther) {
    struct Case {
        S from;
        bool reload;  // else terminate
        S to;
    };
    // Every starting value is paired with each request. From RELOAD or TERMINATE, the other
    // request changes nothing.
    const Case cases[] = {
        {S::NOT_READY, true, S::RELOAD},     {S::NOT_READY, false, S::TERMINATE},
        {S::READY, true, S::RELOAD},         {S::READY, false, S::TERMINATE},
        {S::RELOAD, true, S::RELOAD},        {S::RELOAD, false, S::RELOAD},
        {S::TERMINATE, true, S::TERMINATE},  {S::TERMINATE, false, S::TERMINATE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.from) << (c.reload ? " reload" : " terminate"));
        ZefServerState state;
        state.set(c.from);
        c.reload ? state.reload() : state.terminate();
        EXPECT_EQ(state.get(), c.to);
    }
}

TEST(ZefServerState, SetStoresWhateverTheValueWas) {
    ZefServerState state;
    // set overrides even a TERMINATE that neither reload nor terminate would change.
    state.terminate();
    state.set(S::READY);
    EXPECT_EQ(state.get(), S::READY);
    state.set(S::NOT_READY);
    EXPECT_EQ(state.get(), S::NOT_READY);
}

// Reloads and terminates from many threads at once: the first request holds, so the value
// never changes again once it has left READY.
TEST(ZefServerState, FirstOfConcurrentRequestsHolds) {
    // Fifty rounds, because a lost race shows up only in some interleavings.
    for (int round = 0; round < 50; ++round) {
        ZefServerState state;
        state.set(S::READY);
        std::atomic<bool> go{false};
        std::atomic<bool> changedTwice{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&, i] {
                while (!go) std::this_thread::yield();
                for (int k = 0; k < 100; ++k) {
                    (i % 2 == 0) ? state.reload() : state.terminate();
                    // Each thread asks for one stop, reads the value, then asks for the other
                    // stop. If that second request could change a value already past READY, the
                    // re-read below would differ.
                    const auto seen = state.get();
                    (i % 2 == 0) ? state.terminate() : state.reload();
                    if (state.get() != seen) changedTwice = true;
                }
            });
        }
        go = true;
        for (auto& t : threads) t.join();
        EXPECT_FALSE(changedTwice);
        EXPECT_TRUE(state.get() == S::RELOAD || state.get() == S::TERMINATE);
    }
}

}  // namespace
}  // namespace tarvel::zef_server
