#pragma once
// The web server's open connections, bounded by what the process may hold rather than by
// threads. A connection accepted beyond the bound makes room: those that have made the least of
// their time are closed first, so that a newcomer is served. One closing already goes first;
// then, the longest neglected first, one idle between two requests (for as long as it has been
// idle), one whose head is still arriving (for as long as it has been waited for), and one whose
// body or reply moves (for as long as it has not moved, or as far as it is behind kFairPace,
// whichever is more: a reply nobody reads and a trickled body alike); last, one whose body waits
// for memory. Never closed to make room: a request at work, and a reply its client is taking
// (mayClose); whether a connection may be closed is asked again when it is closed, from its state
// then, since it may have moved on since it was chosen.
//
// Each connection tells its standing as it goes (lock-free; only its own loop writes it); the
// table is looked at from the accepting thread and by the stop. One mutex guards the list.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace tarvel::web_server {

class HandedConnections;

/// What the table knows and asks of a connection.
class TrackedConnection {
public:
    using Clock = std::chrono::steady_clock;

    /// Where a connection stands, from the earliest to close to the last. TRANSFER is a body's,
    /// REPLY a reply's: both are ranked alike.
    enum class Phase { CLOSING, IDLE, HEAD, TRANSFER, REPLY, WAITING, WORKING };

    virtual ~TrackedConnection() = default;
    /// Closes the connection to make room, if mayClose() still holds once the connection's own
    /// loop looks (any thread: the connection does it there).
    virtual void evict() = 0;
    /// The serving stops at `at`: a request received whole is answered, within the stop grace
    /// once its reply is under way; one begun is finished within the drain deadline (or answered
    /// 503); everything else is closed. Any thread.
    virtual void stop(Clock::time_point at) = 0;
    /// The serving stops now and hands its listener to the next server: a connection waiting for
    /// a request with nothing of it read goes to `to`, for the next server to serve; any other is
    /// stopped, after `grace` when it is given (one accepted just now, its first request arriving).
    /// Any thread.
    virtual void handOver(std::shared_ptr<HandedConnections> to, Clock::duration grace) {
        (void)to;
        (void)grace;
        stop(Clock::now());
    }

    /// For the connection itself: a new phase from `now`; a transfer's pace counts from then.
    void enter(Phase phase, Clock::time_point now) {
        since.store(now.time_since_epoch().count(), std::memory_order_relaxed);
        lastMove.store(now.time_since_epoch().count(), std::memory_order_relaxed);
        moved.store(0, std::memory_order_relaxed);
        current.store(phase, std::memory_order_relaxed);
    }
    /// For the connection itself, as a body or reply moves.
    void advance(std::size_t bytes, Clock::time_point now) {
        moved.fetch_add(bytes, std::memory_order_relaxed);
        if (bytes != 0) lastMove.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    }

    Phase phase() const { return current.load(std::memory_order_relaxed); }
    Clock::time_point phaseSince() const { return at(since); }
    Clock::time_point lastMoved() const { return at(lastMove); }
    std::size_t bytesMoved() const { return moved.load(std::memory_order_relaxed); }

private:
    friend class ConnectionTable;
    static Clock::time_point at(const std::atomic<Clock::rep>& time) {
        return Clock::time_point(Clock::duration(time.load(std::memory_order_relaxed)));
    }

    std::atomic<Phase> current{Phase::HEAD};
    std::atomic<Clock::rep> since{0};
    std::atomic<Clock::rep> lastMove{0};
    std::atomic<std::size_t> moved{0};
    std::list<std::weak_ptr<TrackedConnection>>::iterator entry;
};

class ConnectionTable {
public:
    using Clock = TrackedConnection::Clock;

    /// Bytes a second below which a transfer counts as neglected for the time it is behind.
    static constexpr double kFairPace = 1024;

    /// At most `bound` connections (at least one).
    explicit ConnectionTable(std::size_t bound);

    /// Takes in a newly accepted connection. The connections to close to make room for it, by
    /// the order above, when the table is full: a few at once, so that a stream of newcomers does
    /// not look through the whole table each time.
    std::vector<std::shared_ptr<TrackedConnection>> add(const std::shared_ptr<TrackedConnection>& connection,
                                                       Clock::time_point now);
    /// The connections to close when the system has no descriptor left for a newcomer, by the
    /// order above, as many as add() would choose.
    std::vector<std::shared_ptr<TrackedConnection>> makeRoom(Clock::time_point now) const;
    /// For the connection as it goes.
    void remove(TrackedConnection& connection);
    /// Every connection open at the moment.
    std::vector<std::shared_ptr<TrackedConnection>> all() const;
    std::size_t size() const;
    std::size_t bound() const { return limit; }

    /// Whether `a` is closed before `b` to make room.
    static bool closesBefore(const TrackedConnection& a, const TrackedConnection& b, Clock::time_point now);
    /// How long the connection has made nothing of its time, as the order above counts it.
    static Clock::duration neglect(const TrackedConnection& connection, Clock::time_point now);
    /// Whether the connection may be closed to make room: not while its request is at work, nor
    /// while its client is taking its reply (its neglect under kTaking); a reply its client does
    /// not take may be cut (floods of downloads never read would hold the table otherwise).
    static bool mayClose(const TrackedConnection& connection, Clock::time_point now);

    /// A reply neglected for less than this is being taken.
    static constexpr std::chrono::seconds kTaking{1};

private:
    struct Standing;

    /// Up to `count` of `candidates`, the first to close first; under no lock.
    static std::vector<std::shared_ptr<TrackedConnection>> choose(std::vector<std::shared_ptr<TrackedConnection>> candidates,
                                                                  std::size_t count, Clock::time_point now);
    /// Every open connection that may be closed to make room, but `newcomer`; under the lock.
    std::vector<std::shared_ptr<TrackedConnection>> closable(const TrackedConnection* newcomer, Clock::time_point now) const;

    const std::size_t limit;
    mutable std::mutex mutex;
    std::list<std::weak_ptr<TrackedConnection>> connections;
};

}  // namespace tarvel::web_server
