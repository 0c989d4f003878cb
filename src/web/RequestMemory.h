#pragma once
// What the large requests in progress may take of memory as a whole. A large body is parsed and
// worked on at several times its length, and a large reply is held until the client has taken
// it: each of those takes a share of the budget first, so that many at once wait their turn
// instead of taking the machine's memory. Turns are given in the order asked, a share that grows
// before new ones.
//
// A share that pays for a transfer (a body arriving, a reply being sent) names it, so that a
// slow client cannot keep the room for everyone: once a request has waited `yieldAfter` for
// room, the transfer that would take longest to finish at its pace so far is asked to give way
// when that is longer than `slowTransfer`, and so is one that has not moved for five times
// `yieldAfter` (a client that does not read); its owner ends it and gives the share back.
//
// A share larger than the whole budget is given when nothing else is held, and a share that
// must grow while every other holder waits to grow too is grown beyond the budget: otherwise they
// would wait for each other.
//
// Any thread. Once closed (the serving stops), waits end and no more are begun.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <optional>

#include "web/ServingLimits.h"

namespace tarvel::web_server {

class RequestMemory {
public:
    using Clock = std::chrono::steady_clock;

    /// A body arriving or a reply being sent, as its owner moves it.
    struct Transfer {
        std::atomic<std::size_t> moved{0};  ///< bytes so far
        std::atomic<std::size_t> total{0};  ///< bytes in all; 0 once there is nothing more to move
        std::atomic<bool> yield{false};     ///< asked to give its share back
        std::atomic<Clock::rep> lastMove{0};  ///< when bytes last moved (time since the clock's epoch)

        /// For the owner as bytes move.
        void advance(std::size_t bytes) {
            moved += bytes;
            lastMove = Clock::now().time_since_epoch().count();
        }
    };

    /// A part of the budget, given back when destroyed.
    class Share {
    public:
        Share(Share&& other) noexcept;
        Share& operator=(Share&& other) noexcept;
        Share(const Share&) = delete;
        ~Share();
        std::size_t bytes() const;
        /// Makes the share `bytes`: at once when smaller; when larger after those asked for
        /// before (waiting at most the wait given, or the budget's longest). False when no room
        /// came, the budget closed or its transfer was asked to give way; the share is then
        /// as it was.
        bool resize(std::size_t bytes, std::optional<std::chrono::milliseconds> wait = std::nullopt);

    private:
        friend class RequestMemory;
        struct Holder {
            std::size_t bytes;
            Transfer* transfer;
            Clock::time_point since;
            bool growing = false;
        };
        Share(RequestMemory* owner, std::list<Holder>::iterator holder) : owner(owner), holder(holder) {}
        RequestMemory* owner;
        std::list<Holder>::iterator holder;
    };

    /// `budget` bytes in all, for transfers of `large` bytes or more; a wait for a share lasts
    /// at most `longestWait`. Slow transfers give way as the class comment says.
    RequestMemory(std::size_t budget, std::size_t large, std::chrono::milliseconds longestWait,
                  std::chrono::milliseconds yieldAfter = std::chrono::seconds(1),
                  std::chrono::milliseconds slowTransfer = std::chrono::seconds(60));
    /// As the limits say (memoryBudget, largeTransfer, memoryWait, memoryYield, slowTransfer).
    explicit RequestMemory(const ServingLimits& limits)
        : RequestMemory(limits.memoryBudget, limits.largeTransfer, limits.memoryWait, limits.memoryYield,
                        limits.slowTransfer) {}
    RequestMemory(const RequestMemory&) = delete;
    RequestMemory& operator=(const RequestMemory&) = delete;

    /// A share of `bytes`, after those asked for earlier, paying for `transfer` when given; nothing
    /// when none came within the wait (the longest wait when none is given), the budget was
    /// closed meanwhile, or the transfer was asked to give way.
    std::optional<Share> take(std::size_t bytes, Transfer* transfer = nullptr,
                              std::optional<std::chrono::milliseconds> wait = std::nullopt);
    /// A share of `bytes` at once, paying for `transfer` when given, or nothing when it does not
    /// fit now or, unless it is small beside the budget (a sixteenth), others wait before it.
    std::optional<Share> tryTake(std::size_t bytes, Transfer* transfer = nullptr);
    /// For one that found no room and does not wait (a reply made already, whose memory is held
    /// while it waits): the slowest transfer is asked to give way as for one that waits, so that
    /// the room is there when it is asked for again.
    void makeWay();
    /// Ends every wait; a later take() gets nothing at once.
    void close();

    /// Whether a body or reply of `bytes` takes a share.
    bool isLarge(std::size_t bytes) const { return bytes >= large; }
    /// Bytes given out at the moment.
    std::size_t inUse() const;

private:
    struct Ticket {
        std::uint64_t number;
        bool growing;
    };

    /// Waits for room for `bytes` more: true once they are counted as used.
    bool wait(std::unique_lock<std::mutex>& lock, std::size_t bytes, bool growing, Transfer* transfer,
              std::chrono::milliseconds longest);
    bool fits(std::size_t bytes) const;
    /// Asks the slowest transfer to give way, when it would take longer than `slowTransfer`.
    void askSlowestToYield(Clock::time_point now);
    void giveBack(std::list<Share::Holder>::iterator holder);

    const std::size_t budget;
    const std::size_t large;
    const std::chrono::milliseconds longestWait;
    const std::chrono::milliseconds yieldAfter;
    const std::chrono::milliseconds slowTransfer;
    mutable std::mutex mutex;
    std::condition_variable turn;
    std::size_t used = 0;
    std::list<Share::Holder> holders;
    std::deque<Ticket> queue;  ///< those waiting, growing shares first, each part the earliest first
    std::uint64_t nextTicket = 0;
    bool closed = false;
};

}  // namespace tarvel::web_server
