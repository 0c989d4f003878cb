// Which connection still arriving gives way first when room is needed: the least progress for
// the longest.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "web/Arrivals.h"

namespace {

using namespace std::chrono_literals;
using tarvel::web_server::ArrivalClock;
using tarvel::web_server::ArrivalStage;
using tarvel::web_server::givesWayBefore;
using tarvel::web_server::Progress;
using tarvel::web_server::standingOf;

// One instant shared by every case and passed to `standingOf`, so the ages built below are exact
// and do not drift while the test runs.
const auto kNow = ArrivalClock::now();

/// Accepted `age` ago, last byte `idle` ago, `bytes` in all, of which a head of `head` (0: in
/// part) that was whole `headAge` ago.
Progress progress(std::chrono::milliseconds age, std::chrono::milliseconds idle, std::size_t bytes,
                  std::size_t head = 0, std::chrono::milliseconds headAge = {}, bool whole = false) {
    // An omitted `headAge` leaves `headAt` at `kNow`, and `head` 0 means the head is still in
    // part, so a body case must pass both.
    Progress p;
    p.accepted = kNow - age;
    p.lastByte = kNow - idle;
    p.bytes = bytes;
    p.headBytes = head;
    p.headAt = kNow - headAge;
    p.whole = whole;
    return p;
}

TEST(Arrivals, StagesOfARequestStillArriving) {
    // Worked numbers: "a body at 2 KB/s" sends 8000 body bytes in the 4 s since its head, which is
    // 2000 B/s. "A body at 1 B/s" sends 10 bytes in 10 s, below 256 B/s, so it does not keep pace.
    // A body whose head was whole 500 ms ago keeps pace with no body byte yet.
    tarvel::web_server::ServingLimits limits;  // a newcomer's grace of 1 s, a minimum of 256 B/s
    struct Case {
        const char* name;
        Progress progress;
        ArrivalStage stage;
        bool keepsPace;
    };
    const Case cases[] = {
        {"nothing sent for 2 s", progress(2s, 2s, 0), ArrivalStage::silent, true},
        {"a newcomer that has sent nothing yet", progress(10ms, 10ms, 0), ArrivalStage::head, true},
        {"a head in part", progress(5s, 3s, 40), ArrivalStage::head, true},
        {"a body at 2 KB/s", progress(5s, 0ms, 100 + 8000, 100, 4s), ArrivalStage::body, true},
        {"a body at 1 B/s", progress(12s, 1s, 100 + 10, 100, 10s), ArrivalStage::body, false},
        {"a body in its first second", progress(1s, 500ms, 100, 100, 500ms), ArrivalStage::body, true},
        {"whole", progress(1s, 1s, 100, 100, 1s, true), ArrivalStage::whole, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `standingOf` is given the same `kNow` that built the progress, so stage and pace depend
        // only on the ages in the case.
        const auto standing = standingOf(c.progress, kNow, limits);
        EXPECT_EQ(standing.stage, c.stage);
        EXPECT_EQ(standing.keepsPace, c.keepsPace);
    }
}

TEST(Arrivals, TheLeastProgressForTheLongestGivesWayFirst) {
    tarvel::web_server::ServingLimits limits;
    struct Case {
        const char* name;
        Progress first;  ///< gives way before `second`
        Progress second;
    };
    // Stage outranks volume: a head in part with 60000 bytes gives way before a body with only
    // 100. Between bodies, pace decides: 100 bytes in 11 s (about 9 B/s) gives way before 100000
    // in 3 s, even though the latter has been idle 5 s. Of two that keep pace, 40000 B in 5 s
    // (8000 B/s) gives way before 40000 in 2 s (20000 B/s).
    const Case cases[] = {
        {"silent before a head in part", progress(2s, 2s, 0), progress(9s, 2900ms, 40)},
        {"a head in part before a newcomer", progress(5s, 2s, 40), progress(5ms, 5ms, 0)},
        {"a head without a byte for longer first", progress(4s, 3s, 400), progress(9s, 1s, 40)},
        {"a head in part before a body", progress(1s, 0ms, 60000), progress(9s, 0ms, 200, 100, 8s)},
        {"a body below the pace before one that keeps it", progress(12s, 0ms, 100 + 100, 100, 11s),
         progress(3s, 5s, 100 + 100000, 100, 3s)},
        {"of two that keep the pace, the slower", progress(9s, 0ms, 100 + 40000, 100, 5s),
         progress(3s, 0ms, 100 + 40000, 100, 2s)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = standingOf(c.first, kNow, limits);
        const auto b = standingOf(c.second, kNow, limits);
        // Both directions are checked, so each pair is strictly ordered and not merely tied.
        EXPECT_TRUE(givesWayBefore(a, b));
        EXPECT_FALSE(givesWayBefore(b, a));
    }
}

}  // namespace
