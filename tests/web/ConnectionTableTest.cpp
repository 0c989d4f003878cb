// The connections' bound: which are closed to make room for a newcomer, and how many at once.

#include <chrono>
#include <memory>
#include <tuple>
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

TEST(ConnectionTable, TheConnectionsNeglectedLongestAreClosedFirst) {
    const auto now = Clock::now();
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
        {"a reply not read for 7 s", Phase::TRANSFER, 10s, 1u << 20, 7s},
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
        fakes.back()->enter(s.phase, now - s.since);
        fakes.back()->advance(s.moved, now - s.lastMoved);
    }
    for (std::size_t i = 0; i + 1 < fakes.size(); ++i) {
        SCOPED_TRACE(fakes[i]->name);
        EXPECT_TRUE(ConnectionTable::closesBefore(*fakes[i], *fakes[i + 1], now));
        EXPECT_FALSE(ConnectionTable::closesBefore(*fakes[i + 1], *fakes[i], now));
    }
}

TEST(ConnectionTable, ANewcomerBeyondTheBoundMakesRoomButNeverForAWorkingOne) {
    const auto now = Clock::now();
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
    EXPECT_EQ(closing.front().get(), open[2].get()) << "the idle one";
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
    EXPECT_TRUE(table.makeRoom(now).empty());
    EXPECT_EQ(table.all().size(), 1u);
}

TEST(ConnectionTable, AFullLargeTableMakesRoomForManyNewcomersAtOnce) {
    const auto now = Clock::now();
    ConnectionTable table(640);
    std::vector<std::shared_ptr<Fake>> open;
    for (int i = 0; i < 640; ++i) {
        open.push_back(std::make_shared<Fake>(table, "silent"));
        open.back()->enter(Phase::HEAD, now - std::chrono::seconds(640 - i));
        ASSERT_TRUE(table.add(open.back(), now).empty());
    }
    auto newcomer = std::make_shared<Fake>(table, "newcomer");
    newcomer->enter(Phase::HEAD, now);
    const auto closing = table.add(newcomer, now);
    ASSERT_EQ(closing.size(), 10u) << "a sixty-fourth of the bound";
    for (std::size_t i = 0; i < closing.size(); ++i) EXPECT_EQ(closing[i].get(), open[i].get()) << "the oldest first";
}

}  // namespace
