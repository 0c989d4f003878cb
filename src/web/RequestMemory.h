#pragma once
// What the large requests in progress may take of memory as a whole. A large body is parsed and
// worked on at several times its length, and a large reply is held until the client has taken
// it: each of those takes a share of the budget first, so that many at once wait their turn
// instead of taking the machine's memory. A share larger than the whole budget is given when
// nothing else holds one. Turns are given in the order asked.
//
// Any thread. Once closed (the serving stops), waits end and no more are begun.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "web/ServingLimits.h"

namespace tarvel::web_server {

class RequestMemory {
public:
    /// A part of the budget, given back when destroyed.
    class Share {
    public:
        Share(Share&& other) noexcept;
        Share& operator=(Share&& other) noexcept;
        Share(const Share&) = delete;
        ~Share();
        std::size_t bytes() const { return size; }

    private:
        friend class RequestMemory;
        Share(RequestMemory* owner, std::size_t size) : owner(owner), size(size) {}
        RequestMemory* owner;
        std::size_t size;
    };

    /// `budget` bytes in all, for transfers of `large` bytes or more; a wait for a share lasts
    /// at most `longestWait`.
    RequestMemory(std::size_t budget, std::size_t large, std::chrono::milliseconds longestWait);
    /// As the limits say (memoryBudget, largeTransfer, memoryWait).
    explicit RequestMemory(const ServingLimits& limits)
        : RequestMemory(limits.memoryBudget, limits.largeTransfer, limits.memoryWait) {}
    RequestMemory(const RequestMemory&) = delete;
    RequestMemory& operator=(const RequestMemory&) = delete;

    /// A share of `bytes`, after those asked for earlier; nothing when none came within the
    /// longest wait or the budget was closed meanwhile.
    std::optional<Share> take(std::size_t bytes);
    /// A share of `bytes` at once, or nothing when it does not fit now or others wait before it.
    std::optional<Share> tryTake(std::size_t bytes);
    /// Ends every wait; a later take() gets nothing at once.
    void close();

    /// Whether a body or reply of `bytes` takes a share.
    bool isLarge(std::size_t bytes) const { return bytes >= large; }
    /// Bytes given out at the moment.
    std::size_t inUse() const;

private:
    bool fits(std::size_t bytes) const;
    void giveBack(std::size_t bytes);

    const std::size_t budget;
    const std::size_t large;
    const std::chrono::milliseconds longestWait;
    mutable std::mutex mutex;
    std::condition_variable turn;
    std::size_t used = 0;
    std::deque<std::uint64_t> queue;  ///< tickets of those waiting, the earliest first
    std::uint64_t nextTicket = 0;
    bool closed = false;
};

}  // namespace tarvel::web_server
