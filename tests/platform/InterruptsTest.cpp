#ifndef _WIN32
#include <signal.h>
#endif

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Interrupts.h"
#include "support/EndedBySigint.h"

namespace {

using namespace tarvel::platform;

#ifdef _WIN32
// The C runtime can tell the handler only by replacing it: it is put back at once, while no
// signal can arrive (the test raises them itself).
bool hasDefaultHandling(int signal) {
    const auto handler = std::signal(signal, SIG_DFL);
    std::signal(signal, handler);
    return handler == SIG_DFL;
}
#else
bool hasDefaultHandling(int signal) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    return action.sa_handler == SIG_DFL;
}
#endif

// A watcher whose callback hands the signal and the calling thread to the test.
class InterruptsTest : public testing::Test {
protected:
#ifndef _WIN32
    // Hang-ups as a terminal's program gets them, whatever the test runner was started with
    // (nohup ignores them).
    InterruptsTest() { signal(SIGHUP, SIG_DFL); }
#endif
    void SetUp() override {
        startInterruptWatcher([this](int signal) {
            if (!delivered.exchange(true)) got.set_value({signal, std::this_thread::get_id()});
        });
    }
    void TearDown() override { stopInterruptWatcher(); }

    std::pair<int, std::thread::id> waitForCallback() {
        auto future = got.get_future();
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "no callback";
            return {};
        }
        return future.get();
    }

    std::atomic<bool> delivered{false};
    std::promise<std::pair<int, std::thread::id>> got;
};

TEST_F(InterruptsTest, EachSignalReachesTheCallbackOnTheWatcherAndDisarmsBoth) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        delivered = false;
        got = {};
        armInterruptHandler();
        EXPECT_FALSE(hasDefaultHandling(SIGINT));
        EXPECT_FALSE(hasDefaultHandling(SIGTERM));
        raise(signal);
        // One-shot: the first interrupt leaves both signals to end the process.
        EXPECT_TRUE(hasDefaultHandling(SIGINT));
        EXPECT_TRUE(hasDefaultHandling(SIGTERM));
        const auto [number, thread] = waitForCallback();
        EXPECT_EQ(number, signal);
        EXPECT_NE(thread, std::this_thread::get_id());
    }
}

TEST_F(InterruptsTest, DisarmGivesDefaultHandlingAndBrokenPipesAndFileSizeLimitsAreIgnored) {
    armInterruptHandler();
    disarmInterrupts();
    EXPECT_TRUE(hasDefaultHandling(SIGINT));
    EXPECT_TRUE(hasDefaultHandling(SIGTERM));
#ifndef _WIN32  // Windows has no broken-pipe signal
    EXPECT_TRUE(hasDefaultHandling(SIGHUP));
    for (const int signal : {SIGPIPE, SIGXFSZ}) {
        struct sigaction action {};
        sigaction(signal, nullptr, &action);
        EXPECT_EQ(action.sa_handler, SIG_IGN) << signal;
    }
#endif
}

// A service manager's stop (or a closed terminal's) is taken whatever the program is doing; Ctrl+C
// only while the program arms it, and it has its default handling outside.
TEST_F(InterruptsTest, StopRequestsAreHandledOutsideTheCtrlCSpan) {
    armStopRequests();
    EXPECT_TRUE(hasDefaultHandling(SIGINT));
    EXPECT_FALSE(hasDefaultHandling(SIGTERM));
#ifndef _WIN32
    EXPECT_FALSE(hasDefaultHandling(SIGHUP));
#endif
    armInterruptHandler();
    EXPECT_FALSE(hasDefaultHandling(SIGINT));
    disarmInterruptHandler();
    EXPECT_TRUE(hasDefaultHandling(SIGINT));
    EXPECT_FALSE(hasDefaultHandling(SIGTERM));
    raise(SIGTERM);
    EXPECT_EQ(waitForCallback().first, SIGTERM);
    EXPECT_TRUE(hasDefaultHandling(SIGTERM));  // one-shot: a second one ends the process
    armStopRequests();
    EXPECT_FALSE(hasDefaultHandling(SIGTERM));
    disarmInterrupts();
    EXPECT_TRUE(hasDefaultHandling(SIGTERM));
}

TEST(Interrupts, WhatASignalAsksAndItsName) {
    const struct {
        int signal;
        bool stop;
        const char* name;
    } cases[] = {
        {SIGINT, false, "SIGINT"},
        {SIGTERM, true, "SIGTERM"},
#ifndef _WIN32
        {SIGHUP, true, "SIGHUP"},
        {SIGUSR1, false, "signal 10"},
#endif
        {0, false, "signal 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isStopRequest(c.signal), c.stop);
        EXPECT_EQ(signalName(c.signal), c.name);
    }
}

TEST_F(InterruptsTest, StopDisarmsAndAWatcherCanStartAgain) {
    armInterruptHandler();
    stopInterruptWatcher();
    EXPECT_TRUE(hasDefaultHandling(SIGINT));
    SetUp();
    armInterruptHandler();
    raise(SIGINT);
    EXPECT_EQ(waitForCallback().first, SIGINT);
}

#ifndef _WIN32
bool isIgnored(int signal) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    return action.sa_handler == SIG_IGN;
}

// A closed terminal's hang-up stops the server as an interrupt does; but the shell passes its own
// hang-up on as well: a second one is the same request again, not a second interrupt that ends
// the process.
TEST_F(InterruptsTest, AHangUpIsAnInterruptThatASecondHangUpOnlyRepeats) {
    int hangUps = 0;  // the watcher's alone
    std::promise<void> second;
    TearDown();
    startInterruptWatcher([&](int signal) {
        if (signal == SIGHUP && ++hangUps == 2) second.set_value();
    });
    armInterruptHandler();
    EXPECT_FALSE(hasDefaultHandling(SIGHUP));
    raise(SIGHUP);
    EXPECT_TRUE(hasDefaultHandling(SIGINT));
    EXPECT_TRUE(hasDefaultHandling(SIGTERM));
    raise(SIGHUP);  // this process goes on
    EXPECT_FALSE(hasDefaultHandling(SIGHUP));
    EXPECT_EQ(second.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    disarmInterrupts();
    EXPECT_TRUE(hasDefaultHandling(SIGHUP));
    TearDown();  // before the callback's objects go
    SetUp();
}

// Started with hang-ups ignored (nohup), the server goes on ignoring them.
TEST_F(InterruptsTest, HangUpsIgnoredFromTheStartStayIgnored) {
    TearDown();
    signal(SIGHUP, SIG_IGN);
    SetUp();
    armInterruptHandler();
    EXPECT_TRUE(isIgnored(SIGHUP));
    EXPECT_FALSE(hasDefaultHandling(SIGINT));
    armStopRequests();
    EXPECT_TRUE(isIgnored(SIGHUP));
    disarmInterrupts();
    EXPECT_TRUE(isIgnored(SIGHUP));
    TearDown();
    signal(SIGHUP, SIG_DFL);
    SetUp();
}
#endif

using InterruptsDeathTest = InterruptsTest;

TEST_F(InterruptsDeathTest, SecondInterruptEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            armInterruptHandler();
            raise(SIGINT);
            raise(SIGINT);
            std::exit(0);
        },
        tarvel::test::endedBySigint(), "");
}

}  // namespace
