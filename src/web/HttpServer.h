#pragma once
// The HTTP library's server with each accepted connection in the web server's own hands: the
// connection pool serves it (at most ServingLimits::maxServing still arriving at once, never on
// the accepting thread) through a RequestStream, which holds the request to its deadline and its
// body and reply to a pace, and a stop drops every request still arriving. Routing, parsing and
// replies stay the library's.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

#include <httplib.h>

#include "web/ConnectionPool.h"
#include "web/RequestMemory.h"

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

    /// For an endpoint, on the thread that serves the request: its body has been read whole. From
    /// then on its connection no longer counts among those still arriving, however long the work
    /// and the reply take. Requests without a body count as whole once their head is read.
    static void requestReceived() { ConnectionPool::requestReceived(); }
    /// For an endpoint, on the thread that serves the request: `share` is given back once the
    /// reply has been sent.
    static void holdUntilAnswered(RequestMemory::Share share) { ConnectionPool::holdUntilAnswered(std::move(share)); }
    /// For a command that may take long, on the thread that serves the request: whether one of
    /// the places of such commands is free, which it then holds until the reply has been sent.
    static bool mayRunLong() { return ConnectionPool::mayRunLong(); }
    /// The body and the reply of the request this thread serves, for the memory they take;
    /// null on another thread.
    static RequestMemory::Transfer* bodyTransfer() { return ConnectionPool::bodyTransfer(); }
    static RequestMemory::Transfer* replyTransfer() { return ConnectionPool::replyTransfer(); }

    /// Serves on the calling thread, once bound, while `serving` is true, looking at it when a
    /// connection arrives and at least every ServingLimits::tendInterval. Returns once the
    /// listener is closed and every connection thread has ended; false when the listener failed
    /// on its own.
    bool serve(std::function<bool()> serving);
    /// Closes the listener, then ends the receiving of every served connection, closes those
    /// waiting for a thread and ends the waits for memory: only a request received whole, which
    /// is answered (its reply within ServingLimits::stopGrace), still holds the end of serve().
    /// Called on the accepting thread once the stop condition has turned false.
    void stopServing();
    /// Closes the listening socket, once, from any thread, so that the accept loop ends at once;
    /// before the loop runs it does nothing, and the loop looks at the stop condition as it begins.
    void closeListener();

    /// The budget of the large bodies and replies of this server's requests.
    const std::shared_ptr<RequestMemory>& requestMemory() const { return memory; }

    /// Threads serving connections or waiting for the next one.
    std::size_t connectionThreads() const { return pool.threadCount(); }
    /// Connections waiting for a thread.
    std::size_t waitingConnections() const { return pool.waitingCount(); }
    /// Served connections whose request is still arriving.
    std::size_t arrivingConnections() const { return pool.arrivingCount(); }
    /// Places of long commands held.
    std::size_t longCommands() const { return pool.longCount(); }

private:
    /// Called by the library's accept loop for each accepted socket: hands it to the pool.
    bool process_and_close_socket(socket_t socket) override;
    /// One request on a connection thread.
    void serveConnection(ConnectionPool::Connection& connection);

    ServingLimits limits;
    /// The stop condition of serve(), set before any connection is served.
    std::function<bool()> serving;
    std::atomic<bool> listenerClosed{false};
    std::shared_ptr<RequestMemory> memory;
    ConnectionPool pool;
};

}  // namespace tarvel::web_server
