#pragma once
// Whether the server of the current pass is starting, serving, about to reload or about to
// terminate. Every operation may be called from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace tarvel::zef_server {

enum class ZefServerStateId : std::uint16_t {
    NOT_READY = 0,  ///< being made or started; also after a start-up that ended early
    READY = 1,      ///< started; the web server serves
    RELOAD = 3,     ///< the web server stops and the reload loop begins a new pass
    TERMINATE = 4,  ///< the web server stops and the process ends
};

/// RELOAD or TERMINATE: the pass is ending.
inline bool isStopping(ZefServerStateId state) {
    return state == ZefServerStateId::RELOAD || state == ZefServerStateId::TERMINATE;
}

class ZefServerStateBase {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~ZefServerStateBase() = default;

    /// RELOAD, unless termination was asked for already.
    virtual void reload() = 0;
    /// TERMINATE, whatever was asked before: a stop asked for while a reload is pending ends the
    /// server once the pass has ended, instead of the reload.
    virtual void terminate() = 0;
    virtual ZefServerStateId get() const = 0;
    /// Waits until the state is RELOAD or TERMINATE, or until `deadline`; true when it is. Ends
    /// as soon as the state changes, not at a later look.
    virtual bool waitForStop(Clock::time_point deadline) const = 0;
    /// Calls `wake` after each change, on the changing thread, until the handle returned goes
    /// (which waits for a call under way). `wake` must not wait, nor change the state; the state
    /// outlives the handle.
    [[nodiscard]] virtual std::shared_ptr<void> onChange(std::function<void()> wake) = 0;
};

}  // namespace tarvel::zef_server
