#pragma once
// The connections the web server has accepted. The cap is on connections whose request is still
// arriving: at most `maxServing` of them are served at once, each on a thread of its own (a
// thread stays a while for the next connection). A request received whole no longer counts
// against it, however long its command or its reply takes: its connection keeps its thread, and
// the next connection gets another one, up to `maxThreads` in all. Connections beyond the cap
// wait without a thread, for as long as it takes: their time starts when a thread takes them.
//
// While the cap is reached, a waiting request that has arrived whole takes the place of the
// served connection that sends slowest (one that has sent nothing first); when the waiting room
// is full, the waiting connection that has sent nothing for longest makes room for the newcomer.
// Stopping closes the waiting connections and ends the receiving of the served ones; a request
// received whole is still answered, within ServingLimits::stopGrace once its reply is under way.
//
// The accepting thread admits and tends; connection threads serve, and start a thread for a
// waiting connection when theirs no longer counts. One mutex guards the lists.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/ConnectionSocket.h"
#include "web/RequestMemory.h"
#include "web/ServingLimits.h"

namespace tarvel::web_server {

class ConnectionPool {
public:
    using Clock = std::chrono::steady_clock;

    /// One accepted connection as a thread serves it. Its time starts when the thread takes it.
    /// Once `cancelled` is set nothing more is received, and a request not yet received whole
    /// gets no reply: the pool also ends the socket's receiving, which wakes a waiting receive at
    /// once on Linux but not everywhere.
    struct Connection {
        platform::SocketId socket{};
        Clock::time_point taken;
        std::atomic<std::size_t> received{0};  ///< bytes, counted by the serving
        std::atomic<bool> whole{false};        ///< the request has arrived whole
        std::atomic<bool> cancelled{false};    ///< by a stop, or to make room
        std::atomic<bool> stopping{false};     ///< the serving ends: a reply may go on until
                                               ///< stopGrace after `stoppedAt`
        Clock::time_point stoppedAt{};         ///< set before `stopping`
        ConnectionPool* pool = nullptr;
        std::optional<RequestMemory::Share> replyMemory;  ///< given back once the reply is sent
    };
    /// Serves one connection on the calling thread (the pool closes the socket afterwards).
    using Serve = std::function<void(Connection&)>;

    ConnectionPool(ServingLimits limits, Serve serve);
    /// Closes and joins.
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    /// For the serving of a connection, on its thread: the request has arrived whole, so the
    /// connection no longer counts against the cap, and a waiting connection may be served. Does
    /// nothing on a thread that serves no connection of a pool.
    static void requestReceived();
    /// For the serving of a connection, on its thread: `share` is kept until the connection is
    /// closed, its reply sent. Given back at once on a thread that serves no connection.
    static void holdUntilAnswered(RequestMemory::Share share);

    /// Takes an accepted socket, which it makes non-blocking (platform::prepareConnection): a
    /// thread serves it while the cap leaves room, otherwise it waits;
    /// with maxThreads busy it is refused with 503 (and closed at once once the pool is closed).
    /// Never serves on the calling thread.
    void admit(platform::SocketId socket);
    /// For the accepting thread now and then: joins threads that have ended, serves waiting
    /// connections there is room for, and, while the cap is reached, cancels served connections
    /// still arriving to make room for the waiting requests that have arrived whole.
    void tend();
    /// Cancels the receiving of every served connection (a request still arriving is dropped, one
    /// received whole is answered) and closes the waiting ones; connections admitted later are
    /// closed at once.
    void close();
    /// Waits until every thread has ended; after close().
    void join();

    /// Threads at the moment (serving or idle).
    std::size_t threadCount() const;
    /// Connections waiting for a thread at the moment.
    std::size_t waitingCount() const;
    /// Served connections whose request is still arriving at the moment.
    std::size_t arrivingCount() const;

private:
    struct Waiting {
        platform::SocketId socket;
        bool whole = false;          ///< its request was seen whole: once whole, it stays so
        bool sentSomething = false;  ///< a byte was seen
    };
    struct Worker {
        std::thread thread;
        std::condition_variable wake;
        std::optional<Waiting> assigned;
        bool ended = false;
    };

    void work(Worker& self);
    /// One connection on the calling thread, from its place among the served to its close.
    void serveOne(Waiting next, std::unique_lock<std::mutex>& lock);
    void markReceived(Connection& connection);
    /// Whether one more connection may be served now.
    bool hasRoom() const;
    /// Hands a waiting connection (counted as served already) to an idle thread or a new one;
    /// false when the system has no thread to give.
    bool dispatch(const Waiting& next);
    /// Serves waiting connections while there is room.
    void fillPlaces();
    /// The waiting connection to serve next, a whole request first; counted as served.
    std::optional<Waiting> takeWaiting();
    /// Closes the waiting connection silent longest; false when every one has sent something.
    bool evictSilent();
    /// Cancels arriving connections, slowest first, to make room for waiting whole requests.
    void makeRoom(Clock::time_point now);
    /// Whether its request has arrived whole; peeks only until it has.
    static bool isWhole(Waiting& waiting);

    ServingLimits limits;
    Serve serve;
    mutable std::mutex mutex;
    std::list<Worker> workers;
    std::deque<Worker*> idle;  ///< the most recently idle last
    std::deque<Waiting> waiting;
    std::list<Connection> serving;
    std::size_t busy = 0;      ///< threads with a connection
    std::size_t arriving = 0;  ///< of those, connections whose request is still arriving
    bool closing = false;
    Clock::time_point lastTended{};
};

}  // namespace tarvel::web_server
