#pragma once
// What the large requests in progress may take of memory as a whole. A large body is parsed and
// worked on at several times its length, and a large reply is held until the client has taken
// it: each of those holds a share of the budget, so that many at once wait their turn instead of
// taking the machine's memory. Nobody blocks here: a share that must grow and finds no room is
// queued, and told once room comes; meanwhile its body is simply not read further (the client's
// TCP window fills). Shares that grow while holding room go before new ones, each in the order
// asked.
//
// Replies are made before their share is asked for, so they do not wait: one that finds no room
// is refused. They may hold at most half of the budget together (a single one more when no other
// reply holds any), so that replies never read cannot keep the bodies waiting.
//
// When every share that holds room waits to grow, nothing would ever be given back: the one with
// the least still to come then grows beyond the budget, since it gives its room back soonest (an
// honest upload beside bodies that hold the budget and never end is so taken in at its own pace).
// A share larger than the whole budget is given when nothing else is held.
//
// Any thread; the callbacks run on the thread that made the room (or the asking one, when there
// is room at once) and must only hand over to their owner's own thread.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "web/ServingLimits.h"

namespace tarvel::web_server {

class RequestMemory : public std::enable_shared_from_this<RequestMemory> {
public:
    /// Told whether the room came (false: the budget was closed first).
    using Granted = std::function<void(bool)>;

    /// A part of the budget, given back when destroyed (a wait for more ends with it). Held and
    /// used by one owner at a time.
    class Share {
    public:
        Share() = default;
        Share(Share&& other) noexcept;
        Share& operator=(Share&& other) noexcept;
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;
        ~Share();
        std::size_t bytes() const;

    private:
        friend class RequestMemory;
        struct Holder;
        std::shared_ptr<RequestMemory> owner;
        std::shared_ptr<Holder> holder;
    };

    /// `budget` bytes in all, for transfers of `large` bytes or more. Owned by a shared pointer:
    /// the shares keep their budget alive.
    RequestMemory(std::size_t budget, std::size_t large);
    explicit RequestMemory(const ServingLimits& limits) : RequestMemory(limits.memoryBudget, limits.largeTransfer) {}
    RequestMemory(const RequestMemory&) = delete;
    RequestMemory& operator=(const RequestMemory&) = delete;

    /// Makes `share` hold `bytes`, and then calls `granted`: at once when it shrinks, or when it
    /// fits and no other share waits before it; else once room comes. `toCome`: the bytes its
    /// owner still has to take in before it is done growing. A wait already under way for the
    /// share is replaced. A closed budget grants nothing more (false).
    void resize(Share& share, std::size_t bytes, std::size_t toCome, Granted granted);
    /// For a reply made already: makes an empty `share` hold `bytes` at once, when that fits the
    /// replies' part and the budget; false otherwise. Also after close: the reply is sent, or cut
    /// by the stop.
    bool takeReply(Share& share, std::size_t bytes);
    /// Ends every wait (false) and grants no more.
    void close();

    /// Whether a body or reply of `bytes` takes a share.
    bool isLarge(std::size_t bytes) const { return bytes >= large; }
    /// Bytes given out at the moment.
    std::size_t inUse() const;
    /// Shares waiting for room at the moment.
    std::size_t waiting() const;

private:
    using HolderPtr = std::shared_ptr<Share::Holder>;
    using Grants = std::deque<std::pair<Granted, bool>>;

    bool fits(std::size_t bytes) const;
    /// Gives room to those waiting while it lasts, under the lock; their callbacks go to `grants`.
    void serveQueue(Grants& grants);
    void grant(const HolderPtr& holder, Grants& grants);
    /// Removes the holder's wait, if any, under the lock; its callback, to be let go outside it.
    Granted forget(const HolderPtr& holder);
    void giveBack(const HolderPtr& holder);
    static void call(Grants& grants);

    const std::size_t budget;
    const std::size_t large;
    mutable std::mutex mutex;
    std::size_t used = 0;
    std::size_t replies = 0;       ///< of `used`, held by replies
    std::size_t waitingBytes = 0;  ///< of `used`, held by shares that wait to grow
    std::deque<HolderPtr> queue;   ///< growing shares first, each part in the order asked
    bool closed = false;
};

}  // namespace tarvel::web_server
