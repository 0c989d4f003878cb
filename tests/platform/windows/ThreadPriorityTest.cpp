/*
 * Checks on Windows that raiseTimingPriority succeeds and sets THREAD_PRIORITY_TIME_CRITICAL on
 * the calling thread only, while the test's thread keeps its earlier priority.
 */
#include <windows.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/ThreadPriority.h"

namespace {

TEST(ThreadPriority, RaisesOnlyTheCallingThread) {
    const int before = ::GetThreadPriority(::GetCurrentThread());
    std::thread([] {
        EXPECT_TRUE(tarvel::platform::raiseTimingPriority());
        EXPECT_EQ(::GetThreadPriority(::GetCurrentThread()), THREAD_PRIORITY_TIME_CRITICAL);
    }).join();
    EXPECT_EQ(::GetThreadPriority(::GetCurrentThread()), before);
}

}  // namespace
