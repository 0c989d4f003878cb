#pragma once
// The callers of a store wait for their turn here rather than on the store's own lock: one whose
// turn has not come when the server stops (RELOAD or TERMINATE) is answered at once with
// ZefServer error 3 "The server is not ready", as a send waiting in a channel is, instead of
// holding up the stop for the time of every request before it. Several large requests queued
// behind one another would otherwise keep a stopped server alive for minutes. A queue lets a
// number of callers work at once (one, for a store that works one request at a time: the
// settings file's writes, the device-description repository); the others get their turn in the
// order they came, so that none waits longer than those before it take.
//
// Any thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/ZefServerStateBase.h"

namespace tarvel::command_manager {

class StoreQueue {
public:
    /// A wait looks at the server state at least this often.
    static constexpr std::chrono::milliseconds kStateLook{100};

    /// At most `places` callers' work at once.
    explicit StoreQueue(std::shared_ptr<zef_server::ZefServerStateBase> state, std::size_t places = 1);

    /// Runs `work` once every caller before it has begun and a place is free, and returns what it
    /// returns; ZefServer SERVER_NOT_READY when the server stops first. What `work` throws passes
    /// through.
    std::string run(const std::function<std::string()>& work);

    /// Callers waiting for their turn at the moment.
    std::size_t waiting() const;

private:
    struct Waiter {
        std::condition_variable turn;
    };
    /// Wakes the first in the queue when a place is free; under the lock.
    void wakeNext();

    std::shared_ptr<zef_server::ZefServerStateBase> state;
    const std::size_t places;
    mutable std::mutex mutex;
    std::deque<Waiter*> queue;  ///< in the order they came
    std::size_t working = 0;
};

}  // namespace tarvel::command_manager
