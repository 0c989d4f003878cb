#pragma once
// The connections the web server has accepted. At most `maxServing` are served at once, each on
// a thread of its own (a thread stays a while for the next connection); the others wait without
// a thread and are closed when their time for a whole request is over. A waiting connection whose
// request has arrived whole goes first, and while every thread is busy it takes the place of a
// connection that is still trickling its request head. Stopping closes the waiting connections
// and ends the receiving of the served ones, so no client, however slow, holds a stop; a request
// received whole is still answered.
//
// The accepting thread admits and tends; connection threads serve. One mutex guards the lists.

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

namespace tarvel::web_server {

struct ServingLimits {
    /// Connections served at once, each on a thread of its own.
    std::size_t maxServing = 128;
    /// Connections waiting for a thread beyond those; more are refused with 503 at once.
    std::size_t maxWaiting = 2048;
    /// A whole request (head and body) must have arrived this long after its connection was
    /// accepted; a whole reply must have been taken this long after its first byte. A 64 MiB
    /// body over loopback takes well under a second.
    std::chrono::milliseconds requestDeadline{10000};
    /// A connection that sends nothing for this long once a thread has taken it is closed.
    std::chrono::milliseconds firstByteWait{1000};
    /// How long a connection may take for its request head before a waiting whole request may
    /// take its place (while every thread is busy).
    std::chrono::milliseconds headGrace{1000};
    /// A thread that has had no connection for this long ends.
    std::chrono::milliseconds threadIdle{5000};
};

class ConnectionPool {
public:
    using Clock = std::chrono::steady_clock;

    /// One accepted connection as a thread serves it. The serving sets `headReceived` once the
    /// request head is in, and receives nothing more once `cancelled` is set: the pool also
    /// ends the socket's receiving, which wakes a waiting receive at once on Linux but not
    /// everywhere.
    struct Connection {
        platform::SocketId socket;
        Clock::time_point accepted;
        std::atomic<bool> headReceived{false};
        std::atomic<bool> cancelled{false};  ///< by a stop, or to make room
    };
    /// Serves one connection on the calling thread (the pool closes the socket afterwards).
    using Serve = std::function<void(Connection&)>;

    ConnectionPool(ServingLimits limits, Serve serve);
    /// Closes and joins.
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    /// Takes an accepted socket: an idle thread or a new one serves it while fewer than
    /// maxServing are busy, otherwise it waits; with maxWaiting waiting already it is refused
    /// with 503 (and closed at once once the pool is closed). Never serves on the calling thread.
    void admit(platform::SocketId socket);
    /// For the accepting thread now and then: joins threads that have ended, closes waiting
    /// connections whose time is over, and gives a waiting whole request the place of a
    /// connection still sending its head after headGrace, while every thread is busy.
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

private:
    struct Waiting {
        platform::SocketId socket;
        Clock::time_point accepted;
        bool whole = false;  ///< its head was seen whole: a head once whole stays so
    };
    struct Worker {
        std::thread thread;
        std::condition_variable wake;
        std::optional<Waiting> assigned;
        bool ended = false;
    };

    void work(Worker& self);
    /// The waiting connection to serve next, a whole request first; closes those past their time.
    std::optional<Waiting> takeWaiting(Clock::time_point now);
    /// Starts a thread for the socket; false when the system has none to give.
    bool startWorker(const Waiting& first);
    void closeExpired(Clock::time_point now);
    bool wholeRequestWaits();
    /// Whether its head has arrived whole; peeks only until it has.
    static bool isWhole(Waiting& waiting);

    ServingLimits limits;
    Serve serve;
    mutable std::mutex mutex;
    std::list<Worker> workers;
    std::deque<Worker*> idle;  ///< the most recently idle last
    std::deque<Waiting> waiting;
    std::list<Connection> serving;
    std::size_t busy = 0;  ///< threads with a connection
    bool closing = false;
    Clock::time_point lastTended{};
};

}  // namespace tarvel::web_server
