#pragma once
// A lock taken in the order it was asked for. A std::mutex promises no order: a thread that has
// just let it go, or one that has not waited at all, may take it before those that wait, and a
// steady stream of such takers can keep a waiter out for as long as it lasts.
//
// Any thread; not recursive.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tarvel::settings_manager {

class TicketLock {
public:
    void lock() {
        std::unique_lock<std::mutex> guard(mutex);
        const auto mine = next++;
        turn.wait(guard, [&] { return serving == mine; });
    }
    void unlock() {
        {
            const std::lock_guard<std::mutex> guard(mutex);
            ++serving;
        }
        turn.notify_all();
    }
    /// Those waiting for the lock at the moment.
    std::uint64_t waiting() const {
        const std::lock_guard<std::mutex> guard(mutex);
        return next > serving ? next - serving - 1 : 0;
    }

private:
    mutable std::mutex mutex;
    std::condition_variable turn;
    std::uint64_t next = 0;     ///< the ticket of the next to ask
    std::uint64_t serving = 0;  ///< the ticket whose holder may go now
};

}  // namespace tarvel::settings_manager
