#include <sys/resource.h>

#include <gtest/gtest.h>

#include "platform/ConnectionSocket.h"

namespace {

namespace platform = tarvel::platform;

TEST(ConnectionSocket, OpenSocketsAreAllowedUpToTheHardLimit) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 1024) GTEST_SKIP() << "a hard limit below 1024";
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

    EXPECT_TRUE(platform::allowOpenSockets(200));  // within the limit already: unchanged
    rlimit now{};
    ::getrlimit(RLIMIT_NOFILE, &now);
    EXPECT_EQ(now.rlim_cur, 256u);
    EXPECT_TRUE(platform::allowOpenSockets(1000));
    ::getrlimit(RLIMIT_NOFILE, &now);
    EXPECT_EQ(now.rlim_cur, 1000u);
    EXPECT_EQ(platform::openSocketLimit(), 1000u);
    if (saved.rlim_max != RLIM_INFINITY) {
        EXPECT_FALSE(platform::allowOpenSockets(saved.rlim_max + 1));  // as far as it goes
        ::getrlimit(RLIMIT_NOFILE, &now);
        EXPECT_EQ(now.rlim_cur, saved.rlim_max);
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
