// Requests of a store that works one at a time wait for their turn, in the order they came; a
// stop ends the waits, not the work in progress. The settings' reads go side by side.

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ApiTestSupport.h"
#include "api/StoreQueue.h"
#include "server/ZefServerError.h"
#include "settings/SourceBase.h"
#include "support/GatedSource.h"

namespace {

using namespace std::chrono_literals;
using namespace tarvel::test;
using tarvel::command_manager::StoreQueue;
using tarvel::test::GatedSource;

/// Work that tells when it has begun and ends when released.
struct HeldWork {
    std::promise<void> begun;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();

    std::string operator()(const std::string& result) {
        begun.set_value();
        released.wait();
        return result;
    }
};

TEST(StoreQueue, AStopEndsTheWaitsForATurnNotTheWorkInProgress) {
    const auto state = std::make_shared<tarvel::zef_server::ZefServerState>();
    state->set(tarvel::zef_server::ZefServerStateId::READY);
    StoreQueue queue(state);
    HeldWork held;
    auto begun = held.begun.get_future();
    auto first = std::async(std::launch::async, [&] { return queue.run([&] { return held("first"); }); });
    ASSERT_EQ(begun.wait_for(10s), std::future_status::ready);
    auto second = std::async(std::launch::async, [&] { return queue.run([] { return std::string("second"); }); });
    EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout) << "the second waits for its turn";

    state->terminate();
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    try {
        (void)second.get();
        ADD_FAILURE() << "the wait went on after the stop";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), tarvel::zef_server::make_error_code(tarvel::zef_server::ZefServerError::SERVER_NOT_READY));
    }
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
        for (int tries = 0; tries < 10000 && queue.waiting() < static_cast<std::size_t>(i); ++tries) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(queue.waiting(), static_cast<std::size_t>(i));
    }
    held.release.set_value();
    for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].get(), std::to_string(i));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(StoreQueue, PlacesBeyondOneLetAsManyWorkAtOnce) {
    const auto state = std::make_shared<tarvel::zef_server::ZefServerState>();
    state->set(tarvel::zef_server::ZefServerStateId::READY);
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
    EXPECT_EQ(queue.waiting(), 1u);
    second.release.set_value();
    EXPECT_EQ(three.get(), "3");
    EXPECT_EQ(two.get(), "2");
    first.release.set_value();
    EXPECT_EQ(one.get(), "1");
}

/// Settings whose read waits until released, the first time only.
class HeldSource final : public tarvel::settings_manager::SourceBase {
public:
    std::string read() override {
        if (!heldOnce) {
            heldOnce = true;
            return held("{\"a\":1}");
        }
        return "{\"a\":1}";
    }
    void write(std::string) override {}

    HeldWork held;
    bool heldOnce = false;
};

using StoreQueueTest = ApiTest;

TEST_F(StoreQueueTest, ASettingsWriteWaitingBehindAnotherIsAnsweredAtAStop) {
    auto source = std::make_shared<HeldSource>();
    auto begun = source->held.begun.get_future();
    state->set(tarvel::zef_server::ZefServerStateId::READY);
    tarvel::command_manager::CommandManager held(std::make_shared<tarvel::settings_manager::SettingsManager>(source),
                                                 server, ddRepo, state);
    const auto write = request("writeSettings", json{{"section", "a"}, {"settings", 2}});
    auto first = std::async(std::launch::async, [&] { return held.Run(write); });
    ASSERT_EQ(begun.wait_for(10s), std::future_status::ready);
    auto second = std::async(std::launch::async, [&] { return held.Run(write); });

    state->reload();
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(second.get(), errorReply(-32022, "ZefServer, The server is not ready"));
    source->held.release.set_value();
    EXPECT_EQ(first.get(), kNullReply);
}

// A read waits neither for a write at work nor for another read held up.
TEST_F(StoreQueueTest, ASettingsReadIsAnsweredBesideHeldRequests) {
    auto source = std::make_shared<GatedSource>(R"({"a": 1})");
    state->set(tarvel::zef_server::ZefServerStateId::READY);
    tarvel::command_manager::CommandManager held(std::make_shared<tarvel::settings_manager::SettingsManager>(source),
                                                 server, ddRepo, state);
    const auto read = request("readSettings", json{{"section", "a"}});
    ASSERT_EQ(held.Run(read), resultReply("1"));

    source->writeGate.holdNext();
    auto write = std::async(std::launch::async, [&] { return held.Run(request("writeSettings", json{{"section", "a"}, {"settings", 2}})); });
    ASSERT_TRUE(source->writeGate.waitHeld());
    source->lookGate.holdNext();
    auto heldRead = std::async(std::launch::async, [&] { return held.Run(read); });
    ASSERT_TRUE(source->lookGate.waitHeld());

    auto other = std::async(std::launch::async, [&] { return held.Run(read); });
    const auto answered = other.wait_for(10s);
    source->writeGate.release();
    EXPECT_EQ(write.get(), kNullReply);
    source->lookGate.release();
    ASSERT_EQ(answered, std::future_status::ready);
    EXPECT_EQ(other.get(), resultReply("1"));
    EXPECT_EQ(heldRead.get(), resultReply("2")) << "it looks after the write";
}

}  // namespace
