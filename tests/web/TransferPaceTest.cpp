// The time a body or reply may take for its next bytes: a stall limit, a minimum pace beyond the
// first stall limit, a lead over that pace spent in one pause up to the longest, and time the
// server held the transfer back not counted.

#include <chrono>

#include <gtest/gtest.h>

#include "web/TransferPace.h"

namespace {

using namespace std::chrono_literals;
using tarvel::web_server::ServingLimits;
using tarvel::web_server::TransferPace;
using Clock = TransferPace::Clock;

TEST(TransferPace, TheNextBytesAreAllowedByTheStallLimitThePaceAndTheLead) {
    ServingLimits limits;
    limits.stallLimit = 10s;
    limits.minRate = 1000;
    limits.longestPause = 60s;
    struct Case {
        const char* name;
        std::chrono::seconds spent;  ///< since the transfer began
        std::size_t moved;
        std::chrono::seconds held;   ///< of `spent`, held back by the server
        std::chrono::seconds allowed;
    };
    const Case cases[] = {
        {"at the start", 0s, 0, 0s, 10s},
        {"nothing moved for a while", 4s, 0, 0s, 6s},
        {"nothing moved past the stall limit", 12s, 0, 0s, -2s},
        {"at the minimum pace", 20s, 20000, 0s, 10s},
        {"below it", 20s, 15000, 0s, 5s},
        {"ahead of it", 20s, 40000, 0s, 30s},
        {"far ahead: the longest pause", 20s, 10000000, 0s, 60s},
        {"held back by the server", 12s, 0, 10s, 8s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferPace pace(limits);
        const Clock::time_point begun{};
        pace.start(begun);
        pace.advance(c.moved);
        if (c.held > 0s) pace.heldBack(begun, begun + c.held);
        const auto now = begun + c.spent;
        EXPECT_EQ(pace.deadline(now) - now, Clock::duration(c.allowed));
    }
    limits.minRate = 0;  // no pace: the stall limit alone
    TransferPace unpaced(limits);
    unpaced.start({});
    EXPECT_EQ(unpaced.deadline(Clock::time_point{} + 100s), Clock::time_point{} + 110s);
}

}  // namespace
