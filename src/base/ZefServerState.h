#pragma once
// The server state of one pass on one atomic value; a new one holds NOT_READY. A reload or
// terminate also wakes those waiting for the stop, and every change those who asked to be woken.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "base/ZefServerStateBase.h"

namespace tarvel::zef_server {

class ZefServerState final : public ZefServerStateBase {
public:
    void reload() override;
    void terminate() override;
    ZefServerStateId get() const override;
    bool waitForStop(Clock::time_point deadline) const override;
    std::shared_ptr<void> onChange(std::function<void()> wake) override;

    /// TERMINATE only while the server serves (READY), in one step: Ctrl+C leaves a pending
    /// reload to go on. True when it stored it.
    bool terminateIfServing();

    /// Stores NOT_READY or READY for the start-up of the pass, whatever the value was.
    void set(ZefServerStateId value);

private:
    void wakeWaiters();

    std::atomic<ZefServerStateId> value{ZefServerStateId::NOT_READY};
    // Only for the waits and the wakes: the value is read and written without it.
    mutable std::mutex waitMutex;
    mutable std::condition_variable changed;
    std::map<std::uint64_t, std::function<void()>> wakes;  ///< by the number of their handle
    std::uint64_t nextWake = 0;
};

}  // namespace tarvel::zef_server
