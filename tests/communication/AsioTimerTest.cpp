// The loop runs on the test's own thread: run() returns once no wait is left, so each test sees
// every completion, the ignored ones included.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "communication/AsioTimer.h"

namespace {

using tarvel::communication_server::AsioTimer;
using namespace std::chrono_literals;

// Long enough that such a wait never expires within a test; it ends only aborted, and the timer
// must ignore that completion.
constexpr int kMinute = 60'000'000;

struct Calls {
    std::vector<std::string> seen;
    AsioTimer::Callback record(const std::string& name) {
        // The callback captures this, so the Calls object must outlive loop.run().
        return [this, name](const boost::system::error_code& error) { seen.push_back(name + (error ? ":error" : ":ok")); };
    }
};

TEST(AsioTimer, ExpiresOnceWithSuccessAndTracksRunning) {
    // Zero and negative timeouts both expire at once with success.
    for (const int timeout : {0, -5, 1000}) {
        SCOPED_TRACE(timeout);
        boost::asio::io_context loop;
        AsioTimer timer(loop, "t");
        Calls calls;
        std::vector<bool> running{timer.isRunning()};
        timer.start(timeout, [&](const boost::system::error_code& error) {
            running.push_back(timer.isRunning());
            calls.record("first")(error);
        });
        running.push_back(timer.isRunning());
        loop.run();
        EXPECT_EQ(calls.seen, std::vector<std::string>{"first:ok"});
        // The timer counts as running from start until just before its callback, and no longer
        // inside it.
        EXPECT_EQ(running, (std::vector<bool>{false, true, false}));
        EXPECT_FALSE(timer.isRunning());
    }
}

TEST(AsioTimer, RestartBeforeExpiryCallsOnlyTheLastCallbackOnce) {
    boost::asio::io_context loop;
    AsioTimer timer(loop);
    Calls calls;
    timer.start(kMinute, calls.record("first"));
    timer.start(0, calls.record("second"));
    loop.run();  // the first wait completes too, aborted, and is ignored
    EXPECT_EQ(calls.seen, std::vector<std::string>{"second:ok"});
    // Without a name the timer is called "timer".
    EXPECT_EQ(timer.getName(), "timer");
}

TEST(AsioTimer, StopCallsNothing) {
    boost::asio::io_context loop;
    AsioTimer timer(loop, "t");
    Calls calls;
    timer.start(kMinute, calls.record("first"));
    // Stop clears the running state at once; the aborted completion that run() delivers later
    // calls nothing.
    timer.stop();
    EXPECT_FALSE(timer.isRunning());
    loop.run();
    EXPECT_TRUE(calls.seen.empty());
}

TEST(AsioTimer, ExpiryAlreadyQueuedIsIgnoredAfterStopOrRestart) {
#ifdef _WIN32
    GTEST_SKIP() << "Linux only: needs the epoll loop's order, which queues both expiries in one turn before "
                    "the next posted handler; the Windows loop queues them later";
#endif
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "restart" : "stop");
        boost::asio::io_context loop;
        AsioTimer timer(loop, "t");
        // A plain timer armed in the same turn: cancel() returning zero below shows its expiry,
        // and so the AsioTimer's, is already queued and past cancelling.
        boost::asio::steady_timer witness(loop);
        Calls calls;
        boost::asio::post(loop, [&] {
            timer.start(0, calls.record("first"));
            witness.expires_after(0us);
            witness.async_wait([](const boost::system::error_code&) {});
            // The loop's next turn queues both expiries before this handler runs.
            boost::asio::post(loop, [&] {
                ASSERT_EQ(witness.cancel(), 0u) << "the expiry was not queued yet";
                // The queued success completion then belongs to the earlier wait, so the timer has
                // to tell it apart from the current one.
                if (restart) {
                    timer.start(0, calls.record("second"));
                } else {
                    timer.stop();
                }
                EXPECT_EQ(timer.isRunning(), restart);
            });
        });
        loop.run();
        EXPECT_EQ(calls.seen, restart ? std::vector<std::string>{"second:ok"} : std::vector<std::string>{});
    }
}

TEST(AsioTimer, StartFromInsideTheCallbackArmsAgain) {
    boost::asio::io_context loop;
    AsioTimer timer(loop, "t");
    int calls = 0;
    bool runningAfterRestart = false;
    // A callback taking no error code is accepted as well.
    timer.start(0, [&] {
        if (++calls == 1) {
            timer.start(0, [&] { ++calls; });
            // Restarting inside the callback counts as running again, so clearing the state before
            // the callback does not hide the new wait.
            runningAfterRestart = timer.isRunning();
        }
    });
    loop.run();
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(runningAfterRestart);
    EXPECT_FALSE(timer.isRunning());
}

TEST(AsioTimer, DestroyedWhileArmedCallsNothing) {
    boost::asio::io_context loop;
    Calls calls;
    {
        AsioTimer timer(loop, "t");
        timer.start(kMinute, calls.record("first"));
    }
    loop.run();  // the aborted completion runs after the timer is gone
    EXPECT_TRUE(calls.seen.empty());
}

TEST(AsioTimer, EmptyCallbackThrowsOnTheLoop) {
    boost::asio::io_context loop;
    AsioTimer timer(loop, "t");
    // An empty Callback is stored without complaint; calling it on expiry throws
    // std::bad_function_call out of run().
    timer.start(0, AsioTimer::Callback{});
    EXPECT_THROW(loop.run(), std::bad_function_call);
    // The running state was cleared before the call threw.
    EXPECT_FALSE(timer.isRunning());
}

}  // namespace
