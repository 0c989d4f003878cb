// Requests of a store that works one at a time wait for their turn, in the order they came; a
// stop ends the waits, not the work in progress. The settings' reads go side by side, and a small
// one takes no turn.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ApiTestSupport.h"
#include "api/SettingsCommands.h"
#include "api/StoreQueue.h"
#include "base/ZefServerError.h"
#include "settings/SourceBase.h"
#include "support/GatedSource.h"

namespace {

using namespace std::chrono_literals;
using namespace tarvel::test;
using tarvel::command_manager::StoreQueue;
using tarvel::test::GatedSource;

/// Work that tells when it has begun and ends when released.
struct HeldWork {
    // Set once the work starts, so the test knows a turn is taken. A promise can be set only once,
    // so each HeldWork serves a single run.
    std::promise<void> begun;
    std::promise<void> release;
    // Made from `release` when the object is built, so the wait in operator() lasts until the test
    // calls `release.set_value()`.
    std::shared_future<void> released = release.get_future().share();

    // Runs on the queue's worker thread: it signals `begun`, blocks until released, then returns
    // `result` unchanged.
    std::string operator()(const std::string& result) {
        begun.set_value();
        released.wait();
        return result;
    }
};

TEST(StoreQueue, AStopEndsTheWaitsForATurnNotTheWorkInProgress) {
    const auto state = std::make_shared<tarvel::zef_server::ZefServerState>();
    state->set(tarvel::zef_server::ZefServerStateId::READY);
    // Built with no place count, this queue lets one run in at a time, as the second run's timeout
    // below shows.
    StoreQueue queue(state);
    HeldWork held;
    auto begun = held.begun.get_future();
    auto first = std::async(std::launch::async, [&] { return queue.run([&] { return held("first"); }); });
    // The first run must hold the turn before the second starts; otherwise the second could take
    // the turn first and the test would prove nothing.
    ASSERT_EQ(begun.wait_for(10s), std::future_status::ready);
    auto second = std::async(std::launch::async, [&] { return queue.run([] { return std::string("second"); }); });
    // The timeout only shows the second run had not finished after 300 ms. It does not prove that
    // the run is inside the queue's wait.
    EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout) << "the second waits for its turn";

    // The queue sees the stop only through the shared state object. The waiting run is then given
    // 5 s to end.
    state->terminate();
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    // The wait must end by throwing; a returned value counts as a failure.
    try {
        (void)second.get();
        ADD_FAILURE() << "the wait went on after the stop";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), tarvel::zef_server::make_error_code(tarvel::zef_server::ZefServerError::SERVER_NOT_READY));
    }
    // `wait_for(0s)` checks without blocking that the held run is still going after the stop.
    EXPECT_EQ(first.wait_for(0s), std::future_status::timeout) << "the work in progress goes on";
    held.release.set_value();
    EXPECT_EQ(first.get(), "first");
    // A free turn is taken after the stop too.
    EXPECT_EQ(queue.run([] { return std::string("third"); }), "third");
}

TEST(StoreQueue, TurnsGoInTheOrderTheyWereAskedFor) {
    const auto state = std::make_shared<tarvel::zef_server::ZefServerState>();
    state->set(tarvel::zef_server::ZefServerStateId::READY);
    StoreQueue queue(state);
    HeldWork held;
    auto begun = held.begun.get_future();
    std::vector<std::future<std::string>> runs;
    // Run 0 holds the only place, so runs 1 to 4 queue up behind it.
    runs.push_back(std::async(std::launch::async, [&] { return queue.run([&] { return held("0"); }); }));
    ASSERT_EQ(begun.wait_for(10s), std::future_status::ready);
    std::mutex mutex;
    std::vector<int> order;
    for (int i = 1; i <= 4; ++i) {
        runs.push_back(std::async(std::launch::async, [&, i] {
            return queue.run([&, i] {
                const std::lock_guard<std::mutex> lock(mutex);
                order.push_back(i);
                return std::to_string(i);
            });
        }));
        // Polls up to 10000 times at 1 ms each, about 10 s, until run i is counted as waiting.
        // This makes each run join the queue before the next one starts; without it, the async
        // threads could arrive in any order.
        for (int tries = 0; tries < 10000 && queue.waiting() < static_cast<std::size_t>(i); ++tries) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(queue.waiting(), static_cast<std::size_t>(i));
    }
    // Freeing run 0's place lets the waiters through. `order` records the sequence in which their
    // work actually ran.
    held.release.set_value();
    // `runs[i]` returns `to_string(i)`, so index 0 is the held run's "0".
    for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].get(), std::to_string(i));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(StoreQueue, PlacesBeyondOneLetAsManyWorkAtOnce) {
    const auto state = std::make_shared<tarvel::zef_server::ZefServerState>();
    state->set(tarvel::zef_server::ZefServerStateId::READY);
    // The second argument gives the queue two places, so two runs can work at once.
    StoreQueue queue(state, 2);
    HeldWork first;
    HeldWork second;
    auto firstBegun = first.begun.get_future();
    auto secondBegun = second.begun.get_future();
    auto one = std::async(std::launch::async, [&] { return queue.run([&] { return first("1"); }); });
    auto two = std::async(std::launch::async, [&] { return queue.run([&] { return second("2"); }); });
    EXPECT_EQ(firstBegun.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(secondBegun.wait_for(10s), std::future_status::ready);
    auto three = std::async(std::launch::async, [&] { return queue.run([] { return std::string("3"); }); });
    EXPECT_EQ(three.wait_for(300ms), std::future_status::timeout) << "the third waits for a place";
    // `waiting()` counts only the third run, not the two that are at work.
    EXPECT_EQ(queue.waiting(), 1u);
    second.release.set_value();
    // The third run completes while `first` is still held, so the place freed by `second` went to
    // it.
    EXPECT_EQ(three.get(), "3");
    EXPECT_EQ(two.get(), "2");
    first.release.set_value();
    EXPECT_EQ(one.get(), "1");
}

/// Settings whose read waits until released, the first time only.
class HeldSource final : public tarvel::settings_manager::SourceBase {
public:
    // Only the first call blocks on `held`; every later call returns the same text at once.
    std::string read() override {
        if (!heldOnce) {
            heldOnce = true;
            return held("{\"a\":1}");
        }
        return "{\"a\":1}";
    }
    // Writes are discarded, so every read sees the original document.
    void write(std::string) override {}

    HeldWork held;
    bool heldOnce = false;
};

using StoreQueueTest = ApiTest;

TEST_F(StoreQueueTest, ASettingsWriteWaitingBehindAnotherIsAnsweredAtAStop) {
    auto source = std::make_shared<HeldSource>();
    // `begun` fires while the first write is blocked inside the source's read.
    auto begun = source->held.begun.get_future();
    state->set(tarvel::zef_server::ZefServerStateId::READY);
    tarvel::command_manager::CommandManager held(std::make_shared<tarvel::settings_manager::SettingsManager>(source),
                                                 server, ddRepo, state);
    const auto write = request("writeSettings", json{{"section", "a"}, {"settings", 2}});
    auto first = std::async(std::launch::async, [&] { return held.Run(write); });
    // The first write must be blocked in the source before the second write is sent, so the second
    // waits behind it.
    ASSERT_EQ(begun.wait_for(10s), std::future_status::ready);
    auto second = std::async(std::launch::async, [&] { return held.Run(write); });

    // A reload, not only a terminate, ends the second write's wait.
    state->reload();
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    // The waiting write gets error -32022 with the not-ready message instead of running.
    EXPECT_EQ(second.get(), errorReply(-32022, "ZefServer, The server is not ready"));
    source->held.release.set_value();
    // The write in progress still completes with a null reply after the reload.
    EXPECT_EQ(first.get(), kNullReply);
}

// A read waits neither for a write at work nor for another read held up.
TEST_F(StoreQueueTest, ASettingsReadIsAnsweredBesideHeldRequests) {
    auto source = std::make_shared<GatedSource>(R"({"a": 1})");
    state->set(tarvel::zef_server::ZefServerStateId::READY);
    tarvel::command_manager::CommandManager held(std::make_shared<tarvel::settings_manager::SettingsManager>(source),
                                                 server, ddRepo, state);
    const auto read = request("readSettings", json{{"section", "a"}});
    // A read with nothing held must answer "1", which checks the setup before any gate is used.
    ASSERT_EQ(held.Run(read), resultReply("1"));

    // `holdNext` arms the gate so the next write blocks in it. `waitHeld` is true once that write
    // is actually stopped there.
    source->writeGate.holdNext();
    auto write = std::async(std::launch::async, [&] { return held.Run(request("writeSettings", json{{"section", "a"}, {"settings", 2}})); });
    ASSERT_TRUE(source->writeGate.waitHeld());
    // The next look is held, so `heldRead` stops inside its look.
    source->lookGate.holdNext();
    auto heldRead = std::async(std::launch::async, [&] { return held.Run(read); });
    ASSERT_TRUE(source->lookGate.waitHeld());

    auto other = std::async(std::launch::async, [&] { return held.Run(read); });
    // The outcome is recorded here but checked only after both gates are released. A failure then
    // cannot leave the blocked threads stuck.
    const auto answered = other.wait_for(10s);
    source->writeGate.release();
    EXPECT_EQ(write.get(), kNullReply);
    source->lookGate.release();
    ASSERT_EQ(answered, std::future_status::ready);
    EXPECT_EQ(other.get(), resultReply("1"));
    // The held read sees "2" because its look went on after the write had completed.
    EXPECT_EQ(heldRead.get(), resultReply("2")) << "it looks after the write";
}

/// Settings whose looks, from the second on, are held until released on the threads that ask for
/// it: a read looks once to find whether its section is small, and again in its place.
class LooksHeldInPlace final : public tarvel::settings_manager::SourceBase {
public:
    explicit LooksHeldInPlace(std::string text) : text(std::move(text)) {}

    std::string read() override { return text; }
    void write(std::string) override {}
    // The look count is kept per thread. On a thread marked by heldInPlace, every look after the
    // first blocks while `holding` is true; each blocked look adds to `held` so waitHeld can count
    // it.
    std::optional<tarvel::settings_manager::SourceLook> look() override {
        ++looksOfThread;
        std::unique_lock lock(mutex);
        if (heldThread && looksOfThread > 1 && holding) {
            ++held;
            changed.notify_all();
            // The notify wakes waitHeld before this thread sleeps. The predicate keeps it asleep
            // through spurious wakeups until release.
            changed.wait(lock, [&] { return !holding; });
        }
        tarvel::settings_manager::SourceLook look;
        look.settled = true;
        return look;
    }

    /// Runs `read` with this thread's later looks held.
    std::string heldInPlace(const std::function<std::string()>& read) {
        // The flag marks only the calling thread and is never cleared.
        heldThread = true;
        return read();
    }
    // Returns true once `count` looks are blocked at the same time, or false after 10 s.
    bool waitHeld(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return held >= count; });
    }
    // Clears `holding` for good, so blocked looks wake and later looks pass straight through.
    void release() {
        const std::lock_guard lock(mutex);
        holding = false;
        changed.notify_all();
    }

private:
    // Static and thread_local: each thread has one flag and one counter, shared by every instance
    // of this class.
    static thread_local inline bool heldThread = false;
    static thread_local inline int looksOfThread = 0;

    const std::string text;
    std::mutex mutex;
    std::condition_variable changed;
    // Starts true, so looks are held from construction until the first release.
    bool holding = true;
    std::size_t held = 0;
};

// A small section is read at once while the reads of a large one take every place and more wait.
TEST_F(StoreQueueTest, ASmallSettingsReadIsAnsweredWhileLargeOnesHoldEveryPlace) {
    using tarvel::command_manager::ReadSettingsCommand;
    const std::string large(ReadSettingsCommand::kSmallSection, 'x');  // longer with its quotes
    auto source = std::make_shared<LooksHeldInPlace>(json{{"large", large}, {"small", {{"a", 1}}}}.dump());
    state->set(tarvel::zef_server::ZefServerStateId::READY);
    tarvel::command_manager::CommandManager held(std::make_shared<tarvel::settings_manager::SettingsManager>(source),
                                                 server, ddRepo, state);
    const auto small = request("readSettings", json{{"section", "small"}});
    const auto largeRead = request("readSettings", json{{"section", "large"}});
    const auto smallReply = resultReply(R"({"a":1})");
    // This read runs on an unmarked thread, so none of its looks are held.
    ASSERT_EQ(held.Run(small), smallReply);  // the document is kept from here on

    std::vector<std::future<std::string>> largeReads;
    // Declared after `largeReads`, so it is destroyed first. If an ASSERT returns early, it frees
    // the blocked threads before the async futures' destructors wait on them.
    const struct Released {
        LooksHeldInPlace& source;
        ~Released() { source.release(); }
    } released{*source};
    // Each thread marks itself through heldInPlace and then runs the large read, so its later
    // looks block.
    const auto readLarge = [&] {
        return std::async(std::launch::async, [&] { return source->heldInPlace([&] { return held.Run(largeRead); }); });
    };
    // `kAtOnce` large reads are started; each must end up blocked in a look, as waitHeld checks
    // next.
    for (std::size_t i = 0; i < ReadSettingsCommand::kAtOnce; ++i) largeReads.push_back(readLarge());
    ASSERT_TRUE(source->waitHeld(ReadSettingsCommand::kAtOnce));
    // One more large read than there are places, expected to wait for a place rather than reach a
    // look.
    largeReads.push_back(readLarge());

    // The small read runs on an unmarked thread and must be answered while every place is held.
    auto answered = std::async(std::launch::async, [&] { return held.Run(small); });
    ASSERT_EQ(answered.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answered.get(), smallReply);
    EXPECT_EQ(largeReads.back().wait_for(300ms), std::future_status::timeout) << "every place is taken";
    // Released's destructor calls release again later, which only clears the flag once more and
    // notifies.
    source->release();
    // Every large read returns its section dumped as a JSON string.
    for (auto& read : largeReads) EXPECT_EQ(read.get(), resultReply(json(large).dump()));
}

}  // namespace
