#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "platform/ConnectionSocket.h"

namespace {

using namespace std::chrono_literals;
namespace platform = tarvel::platform;

struct Pair {
    Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
    ~Pair() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    int fds[2] = {-1, -1};
};

TEST(ConnectionSocket, TransfersNeverBlockAndAShutdownWakesAWaiter) {
    Pair pair;
    char buffer[16];
    EXPECT_EQ(platform::receiveSome(pair.fds[0], buffer, sizeof buffer), platform::kWouldBlock);
    EXPECT_EQ(platform::waitToReceive(pair.fds[0], 50ms), platform::SocketWait::TimedOut);

    ASSERT_EQ(platform::sendSome(pair.fds[1], "abc", 3), 3);
    EXPECT_EQ(platform::peekSome(pair.fds[0], buffer, sizeof buffer), 3);  // still there
    EXPECT_EQ(platform::receiveSome(pair.fds[0], buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");

    // A thread waiting on the socket returns when another shuts it down.
    auto waiting = std::async(std::launch::async, [&] { return platform::waitToReceive(pair.fds[0], 30s); });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    platform::shutdownSocket(pair.fds[0]);
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), platform::SocketWait::Ready);
    EXPECT_EQ(platform::receiveSome(pair.fds[0], buffer, sizeof buffer), 0);
    EXPECT_EQ(platform::sendSome(pair.fds[0], "x", 1), platform::kSocketFailed);  // no SIGPIPE either
}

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
    if (saved.rlim_max != RLIM_INFINITY) {
        EXPECT_FALSE(platform::allowOpenSockets(saved.rlim_max + 1));  // as far as it goes
        ::getrlimit(RLIMIT_NOFILE, &now);
        EXPECT_EQ(now.rlim_cur, saved.rlim_max);
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
