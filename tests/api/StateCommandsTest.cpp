#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ApiTestSupport.h"

namespace {

using namespace tarvel::test;
using tarvel::zef_server::ZefServerStateId;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using StateCommandsTest = ApiTest;

// A terminate answered success is true: while a reload is pending it ends the server instead.
TEST_F(StateCommandsTest, TerminateWinsOverAReloadWhicheverCameFirst) {
    state->set(ZefServerStateId::READY);
    EXPECT_EQ(call("terminate"), kNullReply);
    EXPECT_EQ(state->get(), ZefServerStateId::TERMINATE);
    EXPECT_EQ(call("reload", json{{"x", 1}}), kNullReply);
    EXPECT_EQ(state->get(), ZefServerStateId::TERMINATE);

    state->set(ZefServerStateId::READY);
    EXPECT_EQ(call("reload"), kNullReply);
    EXPECT_EQ(state->get(), ZefServerStateId::RELOAD);
    EXPECT_EQ(call("terminate"), kNullReply);
    EXPECT_EQ(state->get(), ZefServerStateId::TERMINATE);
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

// Waits of any length, the part below a second included, end as the server stops or reloads:
// none holds up the end of the pass. Each would last at least another second if it looked at the
// state only after whole seconds.
TEST_F(StateCommandsTest, WaitsEndAsTheServerStops) {
    for (const char* stop : {"reload", "terminate"}) {
        SCOPED_TRACE(stop);
        state->set(ZefServerStateId::READY);
        std::vector<std::future<std::string>> waits;
        for (const char* delay : {"1999", "4999", "10999", "600999", "18446744073709551615"}) {
            waits.push_back(std::async(std::launch::async, [this, delay] {
                return manager->Run(request("wait", json::parse(std::string(R"({"delay":)") + delay + "}")));
            }));
        }
        std::this_thread::sleep_for(milliseconds(100));  // most of them are waiting by now; any may come late
        const auto asked = Clock::now();
        EXPECT_EQ(call(stop), kNullReply);
        for (auto& wait : waits) EXPECT_EQ(wait.get(), kNullReply);
        EXPECT_LT(Clock::now() - asked, milliseconds(1500));
    }
}

TEST_F(StateCommandsTest, AWaitThatFindsTheServerStoppingEndsAtOnce) {
    state->terminate();
    for (const char* delay : {"999", "18446744073709551615"}) {
        SCOPED_TRACE(delay);
        const auto took = timeWait(*manager, std::string(R"({"delay":)") + delay + "}", [] {});
        EXPECT_LT(took, milliseconds(900));
    }
}

}  // namespace
