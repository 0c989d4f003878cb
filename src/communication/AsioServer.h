#pragma once
// An event loop on a thread of its own. Everything a server does runs as handlers posted onto
// its loop, one at a time on its thread, so its data needs no lock. Other threads only post,
// and wait on a future carried by the work (or use syncRequest). Waits only go downward: a
// server never waits on its own loop, and two servers never wait on each other.

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace tarvel::communication_server {

class AsioServer {
public:
    /// Starts the loop's thread at once; `name` is the placeholder of every log line of the loop.
    explicit AsioServer(const std::string& name);
    /// The same, named "noName".
    AsioServer();
    /// Stops the loop and joins its thread; handlers still queued are destroyed unrun.
    /// A derived class must call stop() first in its own destructor, or a handler could still
    /// run on its members while they go. Never call it on the server's own thread.
    virtual ~AsioServer();

    AsioServer(const AsioServer&) = delete;
    AsioServer& operator=(const AsioServer&) = delete;

    /// Called on the server's thread after a handler threw, before the loop runs again.
    /// Does nothing here. An exception from it is logged like a handler's.
    virtual void restart();

    /// Stops the loop (never in the middle of a handler) and joins the thread; handlers not yet
    /// run never run. A second call does nothing. Never call it on the server's own thread.
    void stop();

    /// Runs `request` on the server's thread and returns once it has run: true when it returned,
    /// false when it threw or could not be run (the server is stopped or being destroyed, or the
    /// caller is on the server's own thread). Blocks the caller without a time-out.
    bool syncRequest(const std::function<void()>& request);

    const std::string& getName() const { return name; }

protected:
    /// Posts `request`; the returned future is true once it returned and false once it threw.
    /// The handler owns the promise: destroyed unrun, it breaks the future instead.
    std::future<bool> postRequest(const std::function<void()>& request);
    /// Waits for the future of postRequest; false (and logged) when the request never ran.
    /// Touches no server, which may already be gone when the future breaks.
    static bool waitRequest(std::future<bool>& result, const std::string& serverName);

    /// Derived classes post their handlers and make their timers and ports on this loop.
    /// Never stop it directly: use stop().
    boost::asio::io_context ioContext;

private:
    void runLoop();
    /// Runs `step`; logs what it throws as a restart of the loop.
    template <typename Step>
    void guarded(Step&& step);

    const std::string name;
    std::thread thread;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> workGuard;
    /// Written by the stopping thread before the loop is told to stop; read by the loop thread.
    std::atomic<bool> stopped{false};
};

}  // namespace tarvel::communication_server
