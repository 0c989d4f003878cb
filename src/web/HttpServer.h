#pragma once
// The HTTP library's server with each accepted connection in the web server's own hands: the
// connection pool serves it (at most ServingLimits::maxServing at once, never on the accepting
// thread) through a RequestStream, which holds the request to its deadline, and a stop drops
// every request still arriving. Routing, parsing and replies stay the library's.

#include <atomic>
#include <cstddef>
#include <functional>

#include <httplib.h>

#include "web/ConnectionPool.h"

namespace tarvel::web_server {

class HttpServer final : public httplib::Server {
public:
    /// After a request or reply of this size or more, the allocator's free memory goes back to
    /// the system: a process at rest should not keep what one large request took.
    static constexpr std::size_t kReturnMemoryAfterBytes = 1u << 20;

    explicit HttpServer(ServingLimits limits = {});
    ~HttpServer() override;
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    /// Serves on the calling thread, once bound, while `serving` is true, looking at it when a
    /// connection arrives and at least once a second. Returns once the listener is closed and
    /// every connection thread has ended; false when the listener failed on its own.
    bool serve(std::function<bool()> serving);
    /// Closes the listener, then ends the receiving of every served connection and closes those
    /// waiting for a thread: only a request received whole, which is answered, still holds the
    /// end of serve(). Called on the accepting thread once the stop condition has turned false.
    void stopServing();
    /// Closes the listening socket, once, from any thread, so that the accept loop ends at once;
    /// before the loop runs it does nothing, and the loop looks at the stop condition as it begins.
    void closeListener();

    /// Threads serving connections or waiting for the next one.
    std::size_t connectionThreads() const { return pool.threadCount(); }
    /// Connections waiting for a thread.
    std::size_t waitingConnections() const { return pool.waitingCount(); }

private:
    /// Called by the library's accept loop for each accepted socket: hands it to the pool.
    bool process_and_close_socket(socket_t socket) override;
    /// One request on a connection thread.
    void serveConnection(ConnectionPool::Connection& connection);

    ServingLimits limits;
    /// The stop condition of serve(), set before any connection is served.
    std::function<bool()> serving;
    std::atomic<bool> listenerClosed{false};
    ConnectionPool pool;
};

}  // namespace tarvel::web_server
