/*
 * Checks the TaskBase contract that channel types rely on. A task owns a promise whose future is
 * handed out once and takes one result or error. Destroying it without an answer breaks the
 * waiter's promise. Moving it into a derived type carries the promise along. PlainTask is the
 * smallest concrete task, TakenOverTask copies how a channel type takes a generic task over, and
 * futureErrorOf reduces each misuse to its std::future_errc.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "communication/CommunicationServerError.h"
#include "communication/TaskBase.h"

namespace {

namespace comm = tarvel::communication_server;
using comm::TaskBase;
using namespace std::chrono_literals;

class PlainTask : public TaskBase {
public:
    PlainTask(int type, const std::string& params) : TaskBase(type, params) {}
    bool parse() override { return true; }

protected:
    // The move is protected, so only a derived type can take a task over, as TakenOverTask does.
    PlainTask(PlainTask&& other) = default;
};

/// What a channel type does with a generic task: take it over by moving.
class TakenOverTask final : public PlainTask {
public:
    explicit TakenOverTask(PlainTask&& generic) : PlainTask(std::move(generic)) {}
};

// Any exception other than std::future_error propagates. If nothing is thrown, it records a
// failure and returns a value-initialized code.
std::future_errc futureErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::future_error& e) {
        return static_cast<std::future_errc>(e.code().value());
    }
    ADD_FAILURE() << "no std::future_error";
    return {};
}

// For each first outcome, both a second setResult and a second setError throw
// promise_already_satisfied. The future keeps the first outcome.
TEST(TaskBase, FirstResultReachesTheFutureAndASecondIsRefused) {
    const auto ok = std::error_code(0, std::system_category());
    const auto invalid = comm::make_error_code(comm::CommunicationServerError::INVALID_PARAMS);
    const struct {
        const char* name;
        std::function<void(TaskBase&)> first;
        comm::TaskResult expected;
    } cases[] = {
        {"result", [](TaskBase& t) { t.setResult("{\"value\":0}"); }, {"{\"value\":0}", ok}},
        {"empty result", [](TaskBase& t) { t.setResult(""); }, {"", ok}},
        {"error", [&](TaskBase& t) { t.setError(invalid); }, {"", invalid}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlainTask task(comm::SEND, "{}");
        auto future = task.getFuture();
        c.first(task);
        EXPECT_EQ(futureErrorOf([&] { task.setResult("second"); }), std::future_errc::promise_already_satisfied);
        EXPECT_EQ(futureErrorOf([&] { task.setError(invalid); }), std::future_errc::promise_already_satisfied);
        const auto result = future.get();
        EXPECT_EQ(result.value, c.expected.value);
        EXPECT_EQ(result.error, c.expected.error);
        EXPECT_EQ(&result.error.category(), &c.expected.error.category());
    }
}

TEST(TaskBase, FutureIsHandedOutOnce) {
    PlainTask task(comm::ADD, "{}");
    auto future = task.getFuture();
    EXPECT_EQ(futureErrorOf([&] { task.getFuture(); }), std::future_errc::future_already_retrieved);
}

// The task is released while a thread waits on its future, so get() throws broken_promise on that
// thread.
TEST(TaskBase, TaskDroppedWithoutResultBreaksTheWaitersPromise) {
    auto task = std::make_shared<PlainTask>(comm::OPEN, "{}");
    auto future = task->getFuture();
    std::future_errc seen{};
    std::thread waiter([&] { seen = futureErrorOf([&] { future.get(); }); });
    task.reset();
    waiter.join();
    EXPECT_EQ(seen, std::future_errc::broken_promise);

    // Without a waiter nothing is thrown anywhere.
    EXPECT_NO_THROW({ PlainTask never(comm::OPEN, "{}"); });
    EXPECT_NO_THROW({
        PlainTask released(comm::OPEN, "{}");
        released.getFuture();
    });
}

// The move carries the params, the type, the creation time and the promise. It leaves the generic
// task without shared state, so its setResult and getFuture throw no_state and its destruction
// leaves the future waiting.
TEST(TaskBase, TaskMovedIntoADerivedOneAnswersTheOriginalFuture) {
    auto generic = std::make_shared<PlainTask>(comm::ADD, "{\"channelType\":\"HartModem\"}");
    auto future = generic->getFuture();
    auto taken = std::make_shared<TakenOverTask>(std::move(*generic));

    EXPECT_EQ(taken->getParams(), "{\"channelType\":\"HartModem\"}");
    EXPECT_TRUE(taken->isType(comm::ADD));
    EXPECT_EQ(taken->getCreationTime(), generic->getCreationTime());
    EXPECT_EQ(futureErrorOf([&] { generic->setResult("lost"); }), std::future_errc::no_state);
    EXPECT_EQ(futureErrorOf([&] { generic->getFuture(); }), std::future_errc::no_state);
    generic.reset();  // stores nothing: its promise went to the new task
    EXPECT_EQ(future.wait_for(0s), std::future_status::timeout);

    taken->setResult("{\"value\":7}");
    EXPECT_EQ(future.get().value, "{\"value\":7}");
}

// The boundary sits exactly 30 s after creation: 29.999999999 s is not expired, 30 s is. A time
// before creation is not expired either.
TEST(TaskBase, ExpiresThirtySecondsAfterItWasMade) {
    const PlainTask task(comm::SEND, "{}");
    const auto made = task.getCreationTime();
    EXPECT_FALSE(task.isExpired());
    EXPECT_FALSE(task.isExpired(made - 1s));
    EXPECT_FALSE(task.isExpired(made + 29'999'999'999ns));
    EXPECT_TRUE(task.isExpired(made + 30'000'000'000ns));
    EXPECT_TRUE(task.isExpired(made + 1h));
}

TEST(TaskBase, TaskTypeNames) {
    // The map orders its entries by name, so the comparison does not depend on the order of the
    // numeric values.
    EXPECT_EQ(comm::taskTypeNames, (std::map<std::string, int>{
                                       {"ADD", 1}, {"CLOSE", 5}, {"CONFIGURE", 3}, {"OPEN", 4}, {"REMOVE", 2}, {"SEND", 0}}));
}

}  // namespace
