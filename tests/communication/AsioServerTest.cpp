/*
 * Runs AsioServer through Worker, a subclass that exposes posting to its io_context, counts calls
 * of the restart hook and can make that hook throw. Each test reads the lines the commManager
 * logger wrote, so it checks both what syncRequest returns and the order of the start, restart,
 * stop and error messages. The cases cover a throwing handler, a throwing hook, a throwing or
 * unanswerable sync request, a request destroyed unrun, a double stop, and tearing down many
 * servers in different states.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>

#include "base/Loggers.h"
#include "communication/AsioServer.h"
#include "support/LogCapture.h"

namespace {

using tarvel::communication_server::AsioServer;
using Lines = std::vector<std::string>;

/// A server whose members are touched by its handlers, so it stops its loop before they go.
class Worker : public AsioServer {
public:
    using AsioServer::AsioServer;
    using AsioServer::postRequest;
    using AsioServer::waitRequest;
    // Stopping here, while restarts and throwOnRestart still exist, keeps a handler on the loop
    // thread from touching them after the derived part is destroyed.
    ~Worker() override { stop(); }

    template <typename Handler>
    void post(Handler&& handler) {
        boost::asio::post(ioContext, std::forward<Handler>(handler));
    }
    /// Posts a handler that returns only once the loop is told to stop; the future is ready
    /// once it runs.
    std::future<void> postBusyUntilStopped() {
        // The promise is shared so the queued handler owns it; the future becomes ready as the
        // handler starts, before it spins.
        auto running = std::make_shared<std::promise<void>>();
        auto result = running->get_future();
        post([this, running] {
            running->set_value();
            while (!ioContext.stopped()) std::this_thread::yield();
        });
        return result;
    }
    // Per the expected log, the base calls this after a handler throws and before the loop starts
    // again.
    void restart() override {
        ++restarts;
        if (throwOnRestart) throw std::runtime_error("hook failed");
    }

    // Touched on the loop's thread only; read after a syncRequest.
    int restarts = 0;
    bool throwOnRestart = false;
};

class AsioServerTest : public ::testing::Test {
protected:
    tarvel::test::LogCapture log{tarvel::zef_server::loggers::commManager()};
};

TEST_F(AsioServerTest, ThrowingHandlerRestartsTheLoopWhichRunsTheNextHandler) {
    const struct {
        const char* name;
        std::function<void()> handler;
        const char* line;
    } cases[] = {
        {"std::exception", [] { throw std::out_of_range("map::at"); },
         "critical ASIO server 'CommunicationServer' restarted, exception: map::at"},
        {"other", [] { throw 42; }, "critical ASIO server 'CommunicationServer' restarted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture keeps lines across cases, so only those written after this point are
        // compared.
        const auto before = log.lines().size();
        {
            Worker server("CommunicationServer");
            server.post(c.handler);
            bool ran = false;
            // The request is queued behind the throwing handler, so a true result shows the
            // restarted loop went on to run it.
            EXPECT_TRUE(server.syncRequest([&] { ran = true; }));
            EXPECT_TRUE(ran);
            EXPECT_EQ(server.restarts, 1);
        }
        const auto all = log.lines();
        // Expected order: start, the critical line for the throw, a second start, and the stop
        // from ~Worker.
        EXPECT_EQ(Lines(all.begin() + before, all.end()),
                  (Lines{"trace ASIO server 'CommunicationServer' started", c.line,
                         "trace ASIO server 'CommunicationServer' started",
                         "trace ASIO server 'CommunicationServer' stopped"}));
    }
}

TEST_F(AsioServerTest, ThrowingRestartHookIsLoggedAndTheLoopGoesOn) {
    Worker server("hook");
    server.throwOnRestart = true;  // before anything runs on the loop
    server.post([] { throw std::runtime_error("boom"); });
    EXPECT_TRUE(server.syncRequest([] {}));
    // A failing hook is logged as a second critical line, and the loop still starts again.
    EXPECT_EQ(log.lines(), (Lines{"trace ASIO server 'hook' started",
                                  "critical ASIO server 'hook' restarted, exception: boom",
                                  "critical ASIO server 'hook' restarted, exception: hook failed",
                                  "trace ASIO server 'hook' started"}));
}

TEST_F(AsioServerTest, ThrowingSyncRequestGivesFalseWithoutRestartingTheLoop) {
    Worker server("sync");
    // An exception inside the request is reported as false and one error line, not as a restart.
    EXPECT_FALSE(server.syncRequest([] { throw std::runtime_error("request failed"); }));
    EXPECT_TRUE(server.syncRequest([] {}));
    EXPECT_EQ(server.restarts, 0);
    EXPECT_EQ(log.lines(), (Lines{"trace ASIO server 'sync' started", "error ASIO server 'sync' sync request error"}));
}

TEST_F(AsioServerTest, SyncRequestThatCouldNeverBeAnsweredGivesFalseAtOnce) {
    const std::string line = "error ASIO server 'sync' sync request 'future' error";
    {
        SCOPED_TRACE("on the server's own thread");
        Worker server("sync");
        bool result = true;
        bool ran = false;
        // The inner syncRequest runs on the loop thread, which cannot serve it while busy, so it
        // must give false at once rather than wait on itself.
        server.post([&] { result = server.syncRequest([&] { ran = true; }); });
        // Queued after the posted handler, this returns only once that handler has finished, so
        // result is set when read below.
        EXPECT_TRUE(server.syncRequest([] {}));
        EXPECT_FALSE(result);
        EXPECT_FALSE(ran);
        EXPECT_EQ(log.count(line), 1u);
    }
    {
        SCOPED_TRACE("on a stopped server");
        Worker server("sync");
        server.stop();
        bool ran = false;
        EXPECT_FALSE(server.syncRequest([&] { ran = true; }));
        EXPECT_FALSE(ran);
        EXPECT_EQ(log.count(line), 2u);
    }
}

TEST_F(AsioServerTest, RequestDestroyedUnrunWakesItsWaiter) {
    auto server = std::make_unique<Worker>("gone");
    server->stop();
    bool ran = false;
    auto result = server->postRequest([&] { ran = true; });
    server.reset();  // destroys the queued handler, and the promise it owns
    // The broken promise makes the wait return false and log the future error instead of hanging.
    EXPECT_FALSE(Worker::waitRequest(result, "gone"));
    EXPECT_FALSE(ran);
    EXPECT_EQ(log.count("error ASIO server 'gone' sync request 'future' error"), 1u);
}

TEST_F(AsioServerTest, StopsOnceAndJoinsItsThread) {
    {
        Worker server;
        server.stop();
        // The second stop writes no second stopped line.
        server.stop();
        EXPECT_FALSE(server.syncRequest([] {}));
    }
    EXPECT_EQ(log.lines(), (Lines{"trace ASIO server 'noName' started", "trace ASIO server 'noName' stopped",
                                  "error ASIO server 'noName' sync request 'future' error"}));
}

TEST_F(AsioServerTest, DestroyingServersIdleBusyOrWithWorkQueuedNeverHangs) {
    enum Kind { Idle, MidHandler, Queued };
    constexpr int kServers = 200;
    std::vector<std::unique_ptr<Worker>> servers;
    std::vector<std::future<void>> unrun;  // fulfilled by a handler that must never run
    for (int i = 0; i < kServers; ++i) {
        auto& server = *servers.emplace_back(std::make_unique<Worker>("server " + std::to_string(i)));
        switch (static_cast<Kind>(i % 3)) {
            case Idle:
                break;
            case MidHandler:
                // Waits until the busy handler is running, so destruction meets this server
                // mid-handler.
                server.postBusyUntilStopped().wait();
                break;
            case Queued:
                // Not waited on: the busy handler may or may not have started when the server is
                // destroyed.
                server.postBusyUntilStopped();
                for (int k = 0; k < 3; ++k) {
                    auto owned = std::make_shared<std::promise<void>>();
                    unrun.push_back(owned->get_future());
                    server.post([owned] { owned->set_value(); });
                }
                break;
        }
    }
    // Each ~Worker calls stop, which ends the busy handlers, since they spin only until
    // ioContext.stopped() is true.
    servers.clear();
    for (auto& future : unrun) {
        try {
            future.get();
            ADD_FAILURE() << "a handler queued behind the stop ran";
        } catch (const std::future_error& e) {
            // broken_promise means the handler was destroyed without running.
            EXPECT_EQ(e.code(), std::future_errc::broken_promise);
        }
    }
    EXPECT_EQ(log.count("trace ASIO server 'server 199' stopped"), 1u);
}

}  // namespace
