#include "base/ZefServerState.h"

#include <utility>

namespace tarvel::zef_server {
namespace {

// A wait is cut into pieces of at most this: a deadline far off (a "wait" of 2^64 ms) would
// overflow where the threads library turns it into the system clock's time.
constexpr std::chrono::hours kLongestPiece{24};

}  // namespace

// Each request is one atomic step: with a plain read and a later store, a reload could see READY,
// a terminate store TERMINATE meanwhile, and the reload's store then override it. TERMINATE is
// final; a reload never overrides it.
void ZefServerState::reload() {
    auto seen = value.load();
    while (seen != ZefServerStateId::TERMINATE && !value.compare_exchange_weak(seen, ZefServerStateId::RELOAD)) {
    }
    wakeWaiters();
}

void ZefServerState::terminate() {
    value.exchange(ZefServerStateId::TERMINATE);
    wakeWaiters();
}

bool ZefServerState::terminateIfServing() {
    auto expected = ZefServerStateId::READY;
    const bool stored = value.compare_exchange_strong(expected, ZefServerStateId::TERMINATE);
    if (stored) wakeWaiters();
    return stored;
}

ZefServerStateId ZefServerState::get() const { return value.load(); }

bool ZefServerState::waitForStop(Clock::time_point deadline) const {
    std::unique_lock lock(waitMutex);
    while (!isStopping(value.load())) {
        const auto now = Clock::now();
        if (now >= deadline) return false;
        changed.wait_until(lock, deadline - now > kLongestPiece ? now + kLongestPiece : deadline);
    }
    return true;
}

std::shared_ptr<void> ZefServerState::onChange(std::function<void()> wake) {
    const std::lock_guard lock(waitMutex);
    const auto number = nextWake++;
    wakes.emplace(number, std::move(wake));
    return std::shared_ptr<void>(nullptr, [this, number](void*) {
        const std::lock_guard gone(waitMutex);
        wakes.erase(number);
    });
}

void ZefServerState::set(ZefServerStateId newValue) {
    value.exchange(newValue);
    wakeWaiters();
}

// The value changes outside the lock; taking it once after the change means that a waiter has
// either seen the new value or is already waiting, and so is woken.
void ZefServerState::wakeWaiters() {
    {
        const std::lock_guard lock(waitMutex);
        for (const auto& [number, wake] : wakes) wake();
    }
    changed.notify_all();
}

}  // namespace tarvel::zef_server
