#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "ApiTestSupport.h"

namespace {

using namespace tarvel::test;
using tarvel::zef_server::ZefServerStateId;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using StateCommandsTest = ApiTest;

TEST_F(StateCommandsTest, TerminateAndReloadRefuseEachOther) {
    state->set(ZefServerStateId::READY);
    EXPECT_EQ(call("terminate"), kNullReply);
    EXPECT_EQ(state->get(), ZefServerStateId::TERMINATE);
    EXPECT_EQ(call("reload", json{{"x", 1}}), kNullReply);
    EXPECT_EQ(state->get(), ZefServerStateId::TERMINATE);

    state->set(ZefServerStateId::READY);
    EXPECT_EQ(call("reload"), kNullReply);
    EXPECT_EQ(state->get(), ZefServerStateId::RELOAD);
    EXPECT_EQ(call("terminate"), kNullReply);
    EXPECT_EQ(state->get(), ZefServerStateId::RELOAD);
}

TEST_F(StateCommandsTest, WaitRefusesADelayThatIsNoCountOfMilliseconds) {
    for (const auto* params : {R"({"delay":"1000"})", R"({"delay":true})", R"({"delay":null})", R"({"delay":[1]})",
                               R"({"delay":-1})", R"({"delay":-0.5})", R"({"delay":-9223372036854775808})",
                               R"({"delay":1e300})", R"({"delay":18446744073709551616.0})", R"({})", R"([1000])"}) {
        SCOPED_TRACE(params);
        const auto start = Clock::now();
        EXPECT_EQ(call("wait", json::parse(params)), kInvalidParams);
        EXPECT_LT(Clock::now() - start, milliseconds(500));
    }
    EXPECT_EQ(call("wait"), kInvalidParams);
}

/// How long a "wait" with these params took; `during` runs on this thread while it waits.
template <typename During>
Clock::duration timeWait(tarvel::command_manager::CommandManager& manager, const std::string& params, During during) {
    const auto start = Clock::now();
    auto reply = std::async(std::launch::async, [&] { return manager.Run(request("wait", json::parse(params))); });
    during();
    EXPECT_EQ(reply.get(), kNullReply);
    return Clock::now() - start;
}

// Lower bounds are exact (a sleep is never short); upper bounds leave most of a second for a
// busy machine, which still tells a wait that stopped early from one that did not.

TEST_F(StateCommandsTest, WaitSleepsTheDelay) {
    state->set(ZefServerStateId::READY);
    const auto nothing = [] {};
    auto took = timeWait(*manager, R"({"delay":1500})", nothing);
    EXPECT_GE(took, milliseconds(1500));
    EXPECT_LT(took, milliseconds(2400));
    took = timeWait(*manager, R"({"delay":0})", nothing);
    EXPECT_LT(took, milliseconds(500));
    took = timeWait(*manager, R"({"delay":1.9})", nothing);  // cut to 1 ms
    EXPECT_GE(took, milliseconds(1));
    EXPECT_LT(took, milliseconds(500));
}

TEST_F(StateCommandsTest, WaitEndsAtTheSecondInProgressOnReload) {
    state->set(ZefServerStateId::READY);
    // 500 ms first, then whole seconds: the reload at about 200 ms is seen after 1.5 s.
    const auto took = timeWait(*manager, R"({"delay":2500})", [this] {
        std::this_thread::sleep_for(milliseconds(200));
        EXPECT_EQ(call("reload"), kNullReply);
    });
    EXPECT_GE(took, milliseconds(1500));
    EXPECT_LT(took, milliseconds(2400));
}

TEST_F(StateCommandsTest, WaitLooksAtTheStateOnlyAfterWholeSeconds) {
    state->terminate();
    // Below a second the state is never looked at.
    auto took = timeWait(*manager, R"({"delay":999})", [] {});
    EXPECT_GE(took, milliseconds(999));
    EXPECT_LT(took, milliseconds(1900));
    // Past a second it is, once the first second is over.
    took = timeWait(*manager, R"({"delay":18446744073709551615})", [] {});
    EXPECT_GE(took, milliseconds(1000 + 615));
    EXPECT_LT(took, milliseconds(2500));
}

}  // namespace
