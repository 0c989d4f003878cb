#pragma once
// How long a body or a reply may take for its next bytes, as the limits say: a stall limit for
// each wait, and a minimum pace over the whole transfer beyond a first stall limit, so that a slow
// network's transfer of any size completes while a trickle does not hold its connection for
// ever. Bytes moved ahead of the minimum pace earn a longer pause, up to the longest one. Time
// the server itself holds the transfer back (a body waiting for memory) does not count.
//
// One owner, one thread.

#include <algorithm>
#include <chrono>
#include <cstddef>

#include "web/ServingLimits.h"

namespace tarvel::web_server {

class TransferPace {
public:
    using Clock = std::chrono::steady_clock;

    explicit TransferPace(const ServingLimits& limits) : limits(&limits) {}

    /// A new transfer begins.
    void start(Clock::time_point now) {
        begun = now;
        moved = 0;
        held = {};
    }
    void advance(std::size_t bytes) { moved += bytes; }
    /// The server holds the transfer back from `since` to `until`.
    void heldBack(Clock::time_point since, Clock::time_point until) { held += until - since; }

    /// The latest time for the next bytes, for a wait that starts `now`.
    Clock::time_point deadline(Clock::time_point now) const {
        const Clock::duration stall = limits->stallLimit;
        if (limits->minRate == 0) return now + stall;
        const auto earned = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(moved) / static_cast<double>(limits->minRate)));
        const auto spent = now - begun - held;
        const Clock::duration longest = std::max(limits->stallLimit, limits->longestPause);
        return now + std::min(longest, stall + earned - spent);
    }
    std::size_t bytes() const { return moved; }
    Clock::time_point since() const { return begun; }

private:
    const ServingLimits* limits;
    Clock::time_point begun{};
    std::size_t moved = 0;
    Clock::duration held{};
};

}  // namespace tarvel::web_server
