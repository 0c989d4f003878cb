// Requests of a store that works one at a time wait for their turn; a stop ends the waits, not
// the work in progress.

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "ApiTestSupport.h"
#include "api/StoreQueue.h"
#include "server/ZefServerError.h"
#include "settings/SourceBase.h"

namespace {

using namespace std::chrono_literals;
using namespace tarvel::test;
using tarvel::command_manager::StoreQueue;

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

TEST_F(StoreQueueTest, ASettingsRequestWaitingBehindAnotherIsAnsweredAtAStop) {
    auto source = std::make_shared<HeldSource>();
    auto begun = source->held.begun.get_future();
    state->set(tarvel::zef_server::ZefServerStateId::READY);
    tarvel::command_manager::CommandManager held(std::make_shared<tarvel::settings_manager::SettingsManager>(source),
                                                 server, ddRepo, state);
    const auto read = request("readSettings", json{{"section", "a"}});
    auto first = std::async(std::launch::async, [&] { return held.Run(read); });
    ASSERT_EQ(begun.wait_for(10s), std::future_status::ready);
    auto second = std::async(std::launch::async, [&] { return held.Run(read); });

    state->reload();
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(second.get(), errorReply(-32022, "ZefServer, The server is not ready"));
    source->held.release.set_value();
    EXPECT_EQ(first.get(), resultReply("1"));
}

}  // namespace
