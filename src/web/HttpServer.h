#pragma once
// The web server's connection layer: a listener and a few I/O threads (one per core the process
// may run on, at most four: two loops on one core only take turns) that run
// every connection's steps (accept, head, request checks, body, command, reply, next request)
// with Boost.Beast over Boost.Asio. Each I/O thread runs a loop of its own, and a connection
// stays on the loop it was given at its accept: its steps never wait for another thread's wake-
// up. A connection costs a socket and its buffers, never a thread;
// commands run on command threads (CommandThreads) and their replies are handed back to their
// connection. What is served is this server's routes; who may ask, its guard.
//
// serve() runs on the calling thread, which is one of the I/O threads, and returns once the
// stop condition has turned false, every connection has been closed or answered and every thread
// has ended. At the stop nothing new is taken: a request at work is answered, a reply under way
// is given the stop grace, and a request that had begun to arrive is finished (read, run,
// answered) if it arrives whole within the drain deadline of the stop, else answered 503; a
// connection with nothing of a request is closed. So at a reload the next pass, which listens
// only once serve() has returned, waits for these no longer than the drain deadline and a
// reply's grace. The budgets stay open for what is finished, and close as serve() returns.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/ListeningSocket.h"
#include "web/HttpMessage.h"
#include "web/ListenerAddress.h"
#include "web/RequestGuard.h"
#include "web/RequestMemory.h"
#include "web/Routes.h"
#include "web/ServingLimits.h"

namespace tarvel::web_server {

class HttpServer {
public:
    /// At a stop that hands the listener over: how long the first request of a connection
    /// accepted just before, which cannot be handed over with nothing read (its first bytes have
    /// come, or the system cannot move sockets), still has to arrive whole. A client that
    /// connected just before a reload is served, not cut off.
    static constexpr std::chrono::milliseconds kArrivalGrace{200};

    explicit HttpServer(ServingLimits limits = {});
    /// Closes the listener if serve() never ran.
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    /// Binds and listens on the first of the numeric `addresses` that takes it (the system's
    /// choice of port for 0); the error of the last one tried when none did.
    std::error_code listen(const std::vector<std::string>& addresses, std::uint16_t port);
    /// Listens on a socket that another server kept listening (takeListener), the connections
    /// in its queue included; the system's error when it refuses, and the socket is then still
    /// the caller's.
    std::error_code adopt(std::intptr_t socket, bool ipv6);
    /// Serves a connection that another server handed over (takeConnections) as a kept-alive one
    /// waiting for its next request; before serve(). One the system refuses is closed.
    void adoptConnection(platform::HeldSocket socket, bool ipv6);
    /// At the stop, when `handOver` says so (a reload): the listener stops accepting but stays
    /// open, so that what connects meanwhile waits in its queue for the next server
    /// (takeListener), and the connections that wait for a request with nothing of it read
    /// (kept alive, or accepted just now) are released for it (takeConnections); one accepted
    /// less than kArrivalGrace before the stop that cannot be is served if its first request
    /// arrives whole within the grace. Otherwise the listener closes at the stop. Set before
    /// serve().
    void handOverListenerWhen(std::function<bool()> handOver);
    /// After serve(): the listener kept open at the stop, for the next server to adopt; none when
    /// it closed, or when the system cannot let it go (Windows before 8.1, wine: a socket cannot
    /// leave its completion port), and it then closes with this server.
    platform::HeldListener takeListener();
    /// After serve(): the connections released at the stop, for the next server to adopt along
    /// with the listener; they close when they go (where the listener is not taken over: their
    /// clients reached this one). None where the system cannot let a socket go, as takeListener.
    std::vector<platform::HeldSocket> takeConnections();
    /// The port listened on; 0 before.
    int port() const;
    /// The address listened on as the system reports it ("127.0.0.1", "::1", "0.0.0.0").
    std::string boundAddress() const;

    /// Set before serve().
    Routes& routes();
    void setGuard(RequestGuard guard);

    /// Serves while `serving` is true, looking at it at least every tenth of a second, when a
    /// command has run and when wake() is called. False when the listener failed on its own.
    bool serve(std::function<bool()> serving);
    /// Any thread: the stop condition is looked at now.
    void wake();

    /// The budget of the large bodies and replies.
    const std::shared_ptr<RequestMemory>& requestMemory() const;
    /// The budget of the heads longer than a connection's own room (ServingLimits::headBudget).
    const std::shared_ptr<RequestMemory>& headMemory() const;
    /// Connections open at the moment.
    std::size_t connections() const;
    /// The bound on them.
    std::size_t maxConnections() const;
    /// Places of long commands held at the moment.
    std::size_t longCommands() const;
    /// Command threads at the moment.
    std::size_t commandThreads() const;
    /// The threads that run the connections, the one calling serve() included.
    std::size_t ioThreads() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace tarvel::web_server
