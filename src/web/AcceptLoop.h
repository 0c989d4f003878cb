#pragma once
// The HTTP library's accept loop as the web server runs it: each accepted connection goes to the
// connection pool, which serves it on a thread of its own, and the stop condition is looked at
// when a connection arrives and every ServingLimits::tendInterval otherwise. The library calls
// every operation on its listening thread, which never serves a connection itself.

#include <functional>

#include <httplib.h>

#include "web/ConnectionPool.h"

namespace tarvel::web_server {

class AcceptLoop final : public httplib::TaskQueue {
public:
    /// `serving` is the stop condition; once it turns false, `stop` is called, which is to close
    /// the listener and the pool.
    AcceptLoop(std::function<bool()> serving, std::function<void()> stop, ConnectionPool& pool);
    AcceptLoop(const AcceptLoop&) = delete;
    AcceptLoop& operator=(const AcceptLoop&) = delete;

    /// `admit` hands one accepted connection to the pool, or closes it once the listener is
    /// closed; it returns at once.
    void enqueue(std::function<void()> admit) override;
    /// Stops (as `stop` does) unless stopped already, then waits until every connection thread
    /// has ended.
    void shutdown() override;
    /// Called every idle interval while no connection arrives.
    void on_idle() override;

private:
    /// Looks at the stop condition, calling `stop` once it has turned false.
    void checkStop();

    std::function<bool()> serving;
    std::function<void()> stop;
    ConnectionPool& pool;
    bool stopped = false;
};

}  // namespace tarvel::web_server
