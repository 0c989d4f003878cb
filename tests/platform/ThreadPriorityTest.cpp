/*
 * Checks raiseTimingPriority on a POSIX system. In a fresh thread it either moves that thread to
 * SCHED_FIFO at priority 10, or it returns false and leaves SCHED_OTHER. In a child process run as
 * an unprivileged user with no real-time priority allowed, it must return false and change
 * nothing.
 */
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/ThreadPriority.h"
#include "support/ChildProcess.h"

namespace {

using tarvel::platform::raiseTimingPriority;

// Both fields start at -1, a value that matches no policy, so a call that leaves them unwritten
// fails the checks rather than passing them.
struct Policy {
    int policy = -1;
    int priority = -1;
};

Policy policyOfThisThread() {
    Policy p;
    sched_param param{};
    ::pthread_getschedparam(::pthread_self(), &p.policy, &param);
    p.priority = param.sched_priority;
    return p;
}

TEST(ThreadPriority, RaisedToRealTimeWhereAllowedAndLeftAsItWasWhereNot) {
    // A thread of its own: the test's thread keeps its ordinary policy.
    std::thread([] {
        const bool raised = raiseTimingPriority();
        const auto now = policyOfThisThread();
        if (raised) {
            EXPECT_EQ(now.policy, SCHED_FIFO);
            EXPECT_EQ(now.priority, 10);
        } else {
            EXPECT_EQ(now.policy, SCHED_OTHER);
        }
    }).join();

    // A process that may not: refused, and nothing changes.
    tarvel::test::ChildProcess child(
        [] {
            // Soft and hard limits of zero on real-time priority. For an unprivileged user this
            // refuses any SCHED_FIFO request. An empty string returned from the child means
            // success.
            const rlimit none{0, 0};
            ::setrlimit(RLIMIT_RTPRIO, &none);
            if (raiseTimingPriority()) return std::string("raised without the right to");
            const auto now = policyOfThisThread();
            return now.policy == SCHED_OTHER ? std::string() : "policy " + std::to_string(now.policy);
        },
        tarvel::test::ChildProcess::User::Unprivileged);
    EXPECT_EQ(child.wait(), "");
}

}  // namespace
