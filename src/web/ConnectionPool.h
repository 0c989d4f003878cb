#pragma once
// The connections the web server has accepted. The cap is on connections whose request is still
// arriving: at most `maxServing` of them are served at once, each on a thread of its own (a
// thread stays a while for the next connection). A request received whole no longer counts
// against it, however long its command or its reply takes: its connection keeps its thread, and
// the next connection gets another one, up to `maxThreads` in all, of which commands that may
// take long hold at most `maxLongCommands`. Connections beyond the cap wait without a thread.
//
// Places go by progress, not by arrival (see Arrivals.h): while the cap is reached, a waiting
// request that has come further than a served one still arriving takes its place; when the
// waiting room is full, the waiting connection that has made the least progress for the longest
// makes room for the newcomer; a head that has not arrived whole within its deadline is given up
// wherever it waits. A connection given up to make room is answered 503 with Retry-After where
// its head has arrived, and closed without a reply where it has not; never reset.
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
#include <vector>

#include "platform/ConnectionSocket.h"
#include "web/Arrivals.h"
#include "web/Lingering.h"
#include "web/RequestMemory.h"
#include "web/ServingLimits.h"

namespace tarvel::web_server {

class ConnectionPool {
public:
    using Clock = std::chrono::steady_clock;

    /// One accepted connection as a thread serves it. Once `cancelled` is set nothing more is
    /// received, and a request not yet received whole gets no reply from the serving (the pool
    /// answers 503 where `answerBusy` says so); a stop also ends the socket's receiving, which
    /// wakes a waiting receive at once on Linux but not everywhere.
    struct Connection {
        platform::SocketId socket{};
        Clock::time_point accepted;
        Clock::time_point taken;
        std::atomic<std::size_t> received{0};   ///< bytes, counted by the serving
        std::atomic<Clock::rep> lastByte{0};    ///< when bytes last came (time since the clock's epoch)
        std::atomic<std::size_t> headBytes{0};  ///< the head's length once it has arrived whole
        std::atomic<Clock::rep> headAt{0};
        std::atomic<bool> whole{false};         ///< the request has arrived whole
        std::atomic<bool> cancelled{false};     ///< by a stop, or to make room
        std::atomic<bool> answerBusy{false};    ///< given up to make room with its head whole
        std::atomic<bool> replied{false};       ///< bytes of a reply have been sent
        std::atomic<bool> stopping{false};      ///< the serving ends: a reply may go on until
                                                ///< stopGrace after `stoppedAt`
        Clock::time_point stoppedAt{};          ///< set before `stopping`
        ConnectionPool* pool = nullptr;
        RequestMemory::Transfer body;   ///< the body as it arrives
        RequestMemory::Transfer reply;  ///< the reply as it is sent
        std::optional<RequestMemory::Share> replyMemory;  ///< given back once the reply is sent
        bool holdsLong = false;         ///< a long command's place (under the pool's mutex)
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
    /// For a command that may take long, on its connection's thread: whether it may run, taking
    /// one of the places of such commands until the connection is closed. True on a thread that
    /// serves no connection.
    static bool mayRunLong();
    /// The body and the reply of the connection this thread serves; null on another thread.
    static RequestMemory::Transfer* bodyTransfer();
    static RequestMemory::Transfer* replyTransfer();

    /// Takes an accepted socket, which it makes non-blocking (platform::prepareConnection): a
    /// thread serves it while the cap leaves room, otherwise it waits; with maxThreads busy, or
    /// the waiting room full of whole requests, it is refused with 503 (and closed at once once
    /// the pool is closed). Never serves on the calling thread.
    void admit(platform::SocketId socket);
    /// For the accepting thread now and then: joins threads that have ended, looks at what the
    /// waiting connections have sent, gives up heads past their deadline, serves waiting
    /// connections there is room for, and, while the cap is reached, cancels served connections
    /// still arriving to make room for waiting requests that have come further.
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
    /// Places of long commands taken at the moment.
    std::size_t longCount() const;

private:
    struct Worker {
        std::thread thread;
        std::condition_variable wake;
        std::optional<WaitingConnection> assigned;
        bool ended = false;
    };

    void work(Worker& self);
    /// One connection on the calling thread, from its place among the served to its close.
    void serveOne(const WaitingConnection& next, std::unique_lock<std::mutex>& lock);
    void markReceived(Connection& connection);
    bool takeLong(Connection& connection);
    /// Whether one more connection may be served now.
    bool hasRoom() const;
    /// Hands a waiting connection (counted as served already) to an idle thread or a new one;
    /// false when the system has no thread to give.
    bool dispatch(const WaitingConnection& next);
    /// Serves waiting connections while there is room.
    void fillPlaces();
    /// The waiting connection to serve next, the one that has come furthest; counted as served.
    std::optional<WaitingConnection> takeWaiting(Clock::time_point now);
    /// Gives up the waiting connection that has made the least progress for the longest; false
    /// when every one has its request whole.
    bool evictOne(Clock::time_point now);
    /// Closes a waiting connection given up: 503 where its head has arrived.
    void giveUp(const WaitingConnection& waiting);
    /// Looks at what every waiting connection has sent; drops those closed or past their head's
    /// deadline.
    void refreshWaiting(Clock::time_point now);
    /// Cancels served connections still arriving that have come less far than waiting ones.
    void makeRoom(Clock::time_point now);
    Progress progressOf(const Connection& connection) const;

    ServingLimits limits;
    Serve serve;
    mutable std::mutex mutex;
    std::list<Worker> workers;
    std::deque<Worker*> idle;  ///< the most recently idle last
    std::list<WaitingConnection> waiting;
    std::list<Connection> serving;
    Lingering lingering;
    std::vector<char> scratch;  ///< for peeks at heads, on the accepting thread
    std::size_t busy = 0;       ///< threads with a connection
    std::size_t arriving = 0;   ///< of those, connections whose request is still arriving
    std::size_t longHeld = 0;   ///< places of long commands taken
    bool closing = false;
    Clock::time_point lastTended{};
};

}  // namespace tarvel::web_server
