// The connections' bound: which are closed to make room for a newcomer, and how many at once.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "web/ConnectionTable.h"

namespace {

using namespace std::chrono_literals;
using tarvel::web_server::ConnectionTable;
using tarvel::web_server::TrackedConnection;
using Phase = TrackedConnection::Phase;
using Clock = ConnectionTable::Clock;

struct Fake final : TrackedConnection {
    Fake(ConnectionTable& table, const char* name) : table(table), name(name) {}
    ~Fake() override { table.remove(*this); }
    void evict() override { evicted = true; }
    void stop(Clock::time_point) override {}
    ConnectionTable& table;
    const char* name;
    bool evicted = false;
};

// The cast holds because every connection these tests add is a `Fake`.
const char* nameOf(const TrackedConnection& connection) { return static_cast<const Fake&>(connection).name; }

TEST(ConnectionTable, TheConnectionsNeglectedLongestAreClosedFirst) {
    const auto now = Clock::now();
    // The bound of 100 is never reached by these nine, so each `add` returns nothing to close and
    // only `closesBefore` is under test.
    ConnectionTable table(100);
    struct Standing {
        const char* name;
        Phase phase;
        std::chrono::seconds since;      ///< the phase began
        std::size_t moved;
        std::chrono::seconds lastMoved;  ///< of a transfer
    };
    // In the order they are closed.
    const Standing standings[] = {
        {"closing", Phase::CLOSING, 1s, 0, 1s},
        {"idle for 9 s", Phase::IDLE, 9s, 0, 9s},
        {"a head waited for 8 s", Phase::HEAD, 8s, 0, 8s},
        {"a reply not read for 7 s", Phase::REPLY, 10s, 1u << 20, 7s},
        {"a body 5 s behind the fair pace", Phase::TRANSFER, 10s, 5 * 1024, 0s},
        {"idle for 2 s", Phase::IDLE, 2s, 0, 2s},
        {"a head begun 1 s ago", Phase::HEAD, 1s, 0, 1s},
        {"a quick transfer", Phase::TRANSFER, 10s, 1u << 20, 0s},
        {"a body waiting for memory", Phase::WAITING, 20s, 0, 20s},
    };
    std::vector<std::shared_ptr<Fake>> fakes;
    for (const auto& s : standings) {
        fakes.push_back(std::make_shared<Fake>(table, s.name));
        ASSERT_TRUE(table.add(fakes.back(), now).empty());
        // `enter` stamps the phase start and `advance` the bytes moved and the time of the last
        // move, the two inputs the ordering reads.
        fakes.back()->enter(s.phase, now - s.since);
        fakes.back()->advance(s.moved, now - s.lastMoved);
    }
    // Each neighbouring pair is checked both ways, so the table order is confirmed as one strict
    // chain from "closing" down to "a body waiting for memory".
    for (std::size_t i = 0; i + 1 < fakes.size(); ++i) {
        SCOPED_TRACE(fakes[i]->name);
        EXPECT_TRUE(ConnectionTable::closesBefore(*fakes[i], *fakes[i + 1], now));
        EXPECT_FALSE(ConnectionTable::closesBefore(*fakes[i + 1], *fakes[i], now));
    }
}

TEST(ConnectionTable, ANewcomerBeyondTheBoundMakesRoomButNeverForAWorkingOne) {
    const auto now = Clock::now();
    // Three connections fill a bound of 3, so the fourth `add` goes over it and must choose one
    // connection to close.
    ConnectionTable table(3);
    std::vector<std::shared_ptr<Fake>> open;
    for (const auto& [name, phase, ago] : {std::tuple{"working", Phase::WORKING, 9s}, std::tuple{"head", Phase::HEAD, 1s},
                                           std::tuple{"idle", Phase::IDLE, 2s}}) {
        open.push_back(std::make_shared<Fake>(table, name));
        open.back()->enter(phase, now - ago);
        EXPECT_TRUE(table.add(open.back(), now).empty());
    }
    auto newcomer = std::make_shared<Fake>(table, "newcomer");
    newcomer->enter(Phase::HEAD, now);
    auto closing = table.add(newcomer, now);
    ASSERT_EQ(closing.size(), 1u);
    // The working connection is never chosen, even though it is the oldest; the idle one is chosen
    // ahead of the head begun 1 s ago.
    EXPECT_EQ(closing.front().get(), open[2].get()) << "the idle one";
    // The chosen connection is still counted while `closing` holds it; only dropping both handles
    // destroys it and takes it out.
    EXPECT_EQ(table.size(), 4u) << "until it has gone";
    closing.clear();
    open.pop_back();
    EXPECT_EQ(table.size(), 3u);

    // Out of descriptors, room is made whether the bound is reached or not; never of one at work.
    auto room = table.makeRoom(now);
    ASSERT_EQ(room.size(), 1u);
    EXPECT_EQ(room.front().get(), open[1].get()) << "the oldest head";
    room.clear();
    open.pop_back();
    newcomer.reset();
    // With only the working connection left, nothing is eligible, so `makeRoom` returns empty and
    // the working one stays.
    EXPECT_TRUE(table.makeRoom(now).empty());
    EXPECT_EQ(table.all().size(), 1u);
}

// Judged when a connection is chosen and again when it is closed, from what it does then.
TEST(ConnectionTable, NeitherARequestAtWorkNorAReplyItsClientTakesIsClosedToMakeRoom) {
    const auto now = Clock::now();
    struct Case {
        const char* name;
        Phase phase;
        std::chrono::milliseconds since;      ///< the phase began
        std::size_t moved;
        std::chrono::milliseconds lastMoved;  ///< of a transfer
        bool mayClose;
    };
    const Case cases[] = {
        {"a request at work for long", Phase::WORKING, 60000ms, 0, 60000ms, false},
        {"a reply just begun", Phase::REPLY, 0ms, 0, 0ms, false},
        {"a reply taken as it goes", Phase::REPLY, 5000ms, 8u << 20, 10ms, false},
        {"a reply not taken for 2 s", Phase::REPLY, 5000ms, 8u << 20, 2000ms, true},
        {"a reply taken at a trickle", Phase::REPLY, 60000ms, 1000, 10ms, true},
        {"a body arriving as it goes", Phase::TRANSFER, 5000ms, 8u << 20, 10ms, true},
        {"a head just begun", Phase::HEAD, 0ms, 0, 0ms, true},
        {"idle", Phase::IDLE, 100ms, 0, 100ms, true},
        {"a body waiting for memory", Phase::WAITING, 100ms, 0, 100ms, true},
    };
    // A bound of 1: each case's connection fills it, and the newcomer puts the table over. All
    // three locals die at the end of each iteration, so the next case starts from an empty table.
    ConnectionTable table(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto standing = std::make_shared<Fake>(table, c.name);
        ASSERT_TRUE(table.add(standing, now).empty());
        standing->enter(c.phase, now - c.since);
        standing->advance(c.moved, now - c.lastMoved);
        // `mayClose` is checked directly and then through `add`, and the two must agree. A reply
        // is spared while its client takes it (last byte 10 ms ago) but not when it is untaken for
        // 2 s or trickles 1000 bytes in 60 s. An arriving body is closable even when it moves
        // briskly.
        EXPECT_EQ(ConnectionTable::mayClose(*standing, now), c.mayClose);
        auto newcomer = std::make_shared<Fake>(table, "newcomer");
        const auto closing = table.add(newcomer, now);
        EXPECT_EQ(closing.size(), c.mayClose ? 1u : 0u) << "beyond the bound, it is chosen or the table stays over";
    }
}

TEST(ConnectionTable, AFullLargeTableMakesRoomForManyNewcomersAtOnce) {
    const auto now = Clock::now();
    ConnectionTable table(640);
    std::vector<std::shared_ptr<Fake>> open;
    for (int i = 0; i < 640; ++i) {
        open.push_back(std::make_shared<Fake>(table, "silent"));
        // Connection i began its head 640 − i s ago, so `open[0]` is the oldest at 640 s and the
        // order of `open` is the closing order.
        open.back()->enter(Phase::HEAD, now - std::chrono::seconds(640 - i));
        ASSERT_TRUE(table.add(open.back(), now).empty());
    }
    auto newcomer = std::make_shared<Fake>(table, "newcomer");
    newcomer->enter(Phase::HEAD, now);
    const auto closing = table.add(newcomer, now);
    // 640 / 64 = 10, so one newcomer past a full table of 640 frees ten at once: `open[0]` through
    // `open[9]`.
    ASSERT_EQ(closing.size(), 10u) << "a sixty-fourth of the bound";
    for (std::size_t i = 0; i < closing.size(); ++i) EXPECT_EQ(closing[i].get(), open[i].get()) << "the oldest first";
}

// Each connection's loop writes its standing while the accepting thread makes room: the choice
// must still follow one order. Half the connections flip between idle for long and just active;
// the others stand still, idle for 1 s to 320 s. Whatever a flipping one was seen as, it is
// closed before every still one or not at all, and the still ones follow oldest first.
TEST(ConnectionTable, RoomIsMadeInOneOrderWhileTheConnectionsMove) {
    const auto now = Clock::now();
    constexpr int kEach = 320;
    ConnectionTable table(2 * kEach);
    std::vector<std::shared_ptr<Fake>> flipping;
    std::vector<std::shared_ptr<Fake>> still;
    for (int i = 0; i < kEach; ++i) {
        flipping.push_back(std::make_shared<Fake>(table, "flipping"));
        flipping.back()->enter(Phase::IDLE, now);
        ASSERT_TRUE(table.add(flipping.back(), now).empty());
        still.push_back(std::make_shared<Fake>(table, "still"));
        // `still[i]` has been idle 320 − i s, so `still[0]` is the oldest and should be closed
        // first among the still ones. The two halves together exactly fill the bound of 640.
        still.back()->enter(Phase::IDLE, now - std::chrono::seconds(kEach - i));
        ASSERT_TRUE(table.add(still.back(), now).empty());
    }
    std::atomic<bool> done{false};
    std::atomic<int> flips{0};
    std::promise<void> flipped;
    // Each sweep sets every flipping connection to idle since 1000 s ago, older than any still
    // one, and then to idle since now, newer than all. A flipping connection therefore belongs
    // either ahead of every still one or after all ten chosen.
    std::thread loops([&] {
        for (bool longIdle = true; !done; longIdle = !longIdle) {
            for (const auto& one : flipping) one->enter(Phase::IDLE, longIdle ? now - 1000s : now);
            // `fetch_add` returns 0 only on the first sweep, so the promise is set once, and the
            // wait below starts the rounds only after flipping has begun.
            if (flips.fetch_add(1) == 0) flipped.set_value();
        }
    });
    flipped.get_future().wait();
    // Counted only where the flips went on meanwhile: on a busy machine, the thread may stand.
    int rounds = 0;
    int outOfOrder = 0;
    while (rounds < 200) {
        const auto before = flips.load();
        const auto room = table.makeRoom(now);
        // A round counts only if at least one sweep finished during `makeRoom`. Without this
        // guard, a stalled writer thread would make every round trivially ordered.
        if (flips == before) continue;
        ++rounds;
        EXPECT_EQ(room.size(), 10u) << "a sixty-fourth of the bound";
        std::size_t first = 0;
        while (first < room.size() && std::string_view(nameOf(*room[first])) == "flipping") ++first;
        for (std::size_t i = first; i < room.size(); ++i) {
            if (room[i].get() != still[i - first].get()) {
                ++outOfOrder;
                break;
            }
        }
    }
    // Stops the writer's loop, so `join` returns.
    done = true;
    loops.join();
    EXPECT_EQ(outOfOrder, 0) << "choices out of any one order, of " << rounds;
}

}  // namespace
