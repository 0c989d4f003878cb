#pragma once
// The web server's connection handler: one thread per accepted connection, as the HTTP
// library's task queue. The library calls every operation on its listening thread.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <thread>

#include <httplib.h>

namespace tarvel::web_server {

class ConnectionThreads final : public httplib::TaskQueue {
public:
    /// `serving` is the stop condition; once it turns false, `stopListening` is called (on the
    /// listening thread, at most a second later or when a connection arrives).
    ConnectionThreads(std::function<bool()> serving, std::function<void()> stopListening);
    /// Joins whatever is still running.
    ~ConnectionThreads() override;
    ConnectionThreads(const ConnectionThreads&) = delete;
    ConnectionThreads& operator=(const ConnectionThreads&) = delete;

    /// Serves one accepted connection on a new thread; once the stop condition has turned false
    /// the connection is closed unserved instead.
    void enqueue(std::function<void()> serveConnection) override;
    /// Waits until every connection thread has ended.
    void shutdown() override;
    /// Called about once a second while no connection arrives: ends finished threads and looks
    /// at the stop condition.
    void on_idle() override;

private:
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    /// False, after stopping the listener, once the stop condition has turned false.
    bool keepServing();
    /// Joins the threads that have finished.
    void reap();

    std::function<bool()> serving;
    std::function<void()> stopListening;
    std::list<Connection> threads;
};

}  // namespace tarvel::web_server
