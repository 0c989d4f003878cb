#pragma once
// Turns taken in the order they were asked for, by at most a number of holders at once. A
// std::mutex promises no order: a thread that has just let it go, or one that has not waited at
// all, may take it before those that wait, and a steady stream of such takers can keep a waiter
// out for as long as it lasts. Each waiter waits on a condition of its own: a place set free
// wakes the one whose turn it is, not every waiter.
//
// Any thread; not recursive. lock and unlock make it a lock for std::lock_guard.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace tarvel::zef_server {

class TurnQueue {
public:
    /// At most `places` holders at once.
    explicit TurnQueue(std::size_t places = 1) : places(places) {}
    TurnQueue(const TurnQueue&) = delete;
    TurnQueue& operator=(const TurnQueue&) = delete;

    /// Waits until every caller before this one has had its turn and a place is free.
    void lock() { (void)lockUnless(nullptr); }
    /// As lock, but gives up (false) when `giveUp` is true as the wait begins or at a recheck; a
    /// free turn is taken without asking it. `giveUp` runs under the queue's lock: it must not wait.
    bool lockUnless(const std::function<bool()>& giveUp);
    /// Frees the place that lock or lockUnless took.
    void unlock();
    /// Has every waiter ask its `giveUp` again: for the one who changed what they look at.
    void recheck();

    /// Callers waiting for their turn at the moment, the holders not counted.
    std::size_t waiting() const;

private:
    struct Waiter {
        std::condition_variable turn;
    };
    /// Wakes the first in the queue when a place is free; under the lock.
    void wakeNext();

    const std::size_t places;
    mutable std::mutex mutex;
    std::deque<Waiter*> queue;  ///< in the order they came
    std::size_t working = 0;
};

}  // namespace tarvel::zef_server
