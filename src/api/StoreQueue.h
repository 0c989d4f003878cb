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

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/TurnQueue.h"
#include "base/ZefServerStateBase.h"

namespace tarvel::command_manager {

class StoreQueue {
public:
    /// At most `places` callers' work at once.
    explicit StoreQueue(std::shared_ptr<zef_server::ZefServerStateBase> state, std::size_t places = 1);

    /// Runs `work` once every caller before it has begun and a place is free, and returns what it
    /// returns; ZefServer SERVER_NOT_READY when the server stops first. What `work` throws passes
    /// through.
    std::string run(const std::function<std::string()>& work);

    /// Callers waiting for their turn at the moment.
    std::size_t waiting() const { return turns.waiting(); }

private:
    std::shared_ptr<zef_server::ZefServerStateBase> state;
    zef_server::TurnQueue turns;
    /// Has the waits look at the state as it changes; goes before the turns.
    std::shared_ptr<void> stateWatch;
};

}  // namespace tarvel::command_manager
