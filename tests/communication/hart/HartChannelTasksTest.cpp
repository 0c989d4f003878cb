// The HART channel tasks: taking a generic task over, and reading its JSON with the HART rules.

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "communication/ChannelTasks.h"
#include "communication/CommunicationServerError.h"
#include "communication/hart/HartChannelTasks.h"

namespace {

namespace comm = tarvel::communication_server;
namespace hart = tarvel::communication_server::hart_modem;
using nlohmann::json;
using namespace std::chrono_literals;

// The error every refused request is expected to leave in its waiter's future.
const std::error_code kInvalidParams = make_error_code(comm::CommunicationServerError::INVALID_PARAMS);

/// A generic send task made and parsed from the params, then taken over; the waiter's future.
struct SendCase {
    // The future is taken before either parse, so a refusal that one of them reports through the
    // promise can still be read afterwards with error().
    explicit SendCase(const json& protocolData) {
        const auto generic = comm::SendChannelTask::create(json{{"channelId", 3}, {"protocolData", protocolData}}.dump());
        future = generic->getFuture();
        EXPECT_TRUE(generic->parse());
        task = hart::SendHartModemChannelTask::create(generic);
        valid = task->parse();
    }
    // Gives an empty code while nothing has been delivered, so an accepted request shows no error.
    // get consumes the future, so each case asks only once.
    std::error_code error() {
        return future.wait_for(0s) == std::future_status::ready ? future.get().error : std::error_code();
    }

    std::future<comm::TaskResult> future;
    std::shared_ptr<hart::SendHartModemChannelTask> task;
    // Result of the HART task's own parse; the generic parse is only expected to succeed.
    bool valid = false;
};

// An empty object yields polling address {0}, command 0 and no data. The channel id and task type
// come from the generic request.
TEST(HartSendTask, ReadsProtocolDataFromTheDefaults) {
    SendCase empty(json::object());
    ASSERT_TRUE(empty.valid);
    const auto request = empty.task->getProtocolData();
    EXPECT_EQ(request.address, std::vector<std::uint8_t>{0});
    EXPECT_EQ(request.command, 0);
    EXPECT_TRUE(request.data.empty());
    EXPECT_EQ(empty.task->getChannelId(), 3);
    EXPECT_EQ(empty.task->getType(), comm::SEND);

    // 768 is an extended command; the expansion bytes are read into their own field.
    SendCase full({{"address", {0x26, 0x0A, 0x12, 0x34, 0x56}}, {"command", 768}, {"data", {5}}, {"expansion", {1}}});
    ASSERT_TRUE(full.valid);
    EXPECT_EQ(full.task->getProtocolData().command, 768);
    EXPECT_EQ(full.task->getProtocolData().expansion, std::vector<std::uint8_t>{1});
}

// Each refusal must also settle the future with INVALID_PARAMS, while an accepted request leaves
// it pending. Address lengths 1 and 5 pass, but 2 is refused. At most 255 data bytes are allowed,
// and an extended command also needs room for its two number bytes, so 254 data bytes plus 2 is
// over that limit. Command 31 needs at least two data bytes.
TEST(HartSendTask, RefusesRequestsThatCannotGoOnTheLineWith12) {
    const struct {
        const char* name;
        json protocolData;
        bool valid;
    } cases[] = {
        {"two-byte address", {{"address", {1, 2}}}, false},
        {"256 data bytes", {{"data", json(std::vector<int>(256, 1))}}, false},
        {"255 data bytes", {{"data", json(std::vector<int>(255, 1))}}, true},
        {"254 data bytes for an extended command", {{"command", 256}, {"data", json(std::vector<int>(254, 1))}}, false},
        {"command 31 without data", {{"command", 31}}, false},
        {"command 31 with one data byte", {{"command", 31}, {"data", {1}}}, false},
        {"command 31 with two data bytes", {{"command", 31}, {"data", {1, 2}}}, true},
        {"not an object", json::array(), false},
        {"command as text", {{"command", "0"}}, false},
        {"address byte out of range", {{"address", {300}}}, false},
    };
    // SCOPED_TRACE names the failing case in the report.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SendCase send(c.protocolData);
        EXPECT_EQ(send.valid, c.valid);
        EXPECT_EQ(send.error(), c.valid ? std::error_code() : kInvalidParams);
    }
}

// The HART task takes over the generic task's params, creation time and promise.
TEST(HartSendTask, TakesOverThePromiseAndTheAgeOfTheRequest) {
    auto generic = comm::SendChannelTask::create(R"({"channelId":1,"protocolData":{}})");
    auto future = generic->getFuture();
    ASSERT_TRUE(generic->parse());
    // The request is aged before the takeover, so the new task must inherit that age and not
    // restart it.
    generic->backdate(20s);
    const auto task = hart::SendHartModemChannelTask::create(generic);
    EXPECT_EQ(task->getCreationTime(), generic->getCreationTime());
    EXPECT_EQ(task->getParams(), generic->getParams());
    // Dropping the generic task must not resolve the future. If its promise were still there,
    // destroying it would make the future ready with a broken promise.
    generic.reset();
    EXPECT_EQ(future.wait_for(0s), std::future_status::timeout);  // the generic task told the waiter nothing

    // At 20 s the task is not yet expired, and at 30 s it is. The limit lies somewhere in between.
    EXPECT_FALSE(task->isExpired());
    task->backdate(10s);  // 30 s since the request was made
    EXPECT_TRUE(task->isExpired());
    // The result set on the HART task reaches the future taken from the generic task.
    task->setResult("{}");
    EXPECT_EQ(future.get().value, "{}");
}

// The port name keeps its surrounding spaces, and every other setting equals a default-constructed
// HartModemChannelSettings.
TEST(HartAddTask, ReadsChannelInfoFromTheDefaults) {
    const auto generic = comm::AddChannelTask::create(
        R"({"channelType":"HartModem","channelId":4,"channelInfo":{"serialPortSettings":{"name":" ttyUSB0 "}}})");
    ASSERT_TRUE(generic->parse());
    const auto task = hart::AddHartModemChannelTask::create(generic);
    ASSERT_TRUE(task->parse());
    const auto& added = static_cast<const hart::AddHartModemChannelTask&>(*task);
    hart::HartModemChannelSettings expected;
    expected.serialPortSettings.name = " ttyUSB0 ";
    EXPECT_EQ(added.getSettings(), expected);
    EXPECT_EQ(added.getPortName(), " ttyUSB0 ");
    EXPECT_EQ(task->getChannelId(), 4);
    EXPECT_EQ(task->getType(), comm::ADD);
}

// The add and configure tasks refuse the same channel infos. Each refusal makes the parse return
// false and settles the future with INVALID_PARAMS. The cases are a missing port name,
// serialPortSettings that is not an object, retries 4, a master address given as text, and null.
TEST(HartAddAndConfigureTasks, RefuseChannelInfoThatIsNoValidChannelWith12) {
    const json cases[] = {
        json::object(),                                                 // no port name
        {{"serialPortSettings", {{"baudRate", 1200}}}},                 // still none
        {{"serialPortSettings", "ttyUSB0"}},                            // not an object
        {{"serialPortSettings", {{"name", "ttyUSB0"}}}, {"retries", 4}},
        {{"serialPortSettings", {{"name", "ttyUSB0"}}}, {"masterAddress", "PRIMARY"}},
        nullptr,
    };
    for (const auto& channelInfo : cases) {
        SCOPED_TRACE(channelInfo.dump());
        // The add request carries no channelId, and the generic parse still has to succeed.
        const auto add = comm::AddChannelTask::create(json{{"channelType", "HartModem"}, {"channelInfo", channelInfo}}.dump());
        auto added = add->getFuture();
        ASSERT_TRUE(add->parse());
        EXPECT_FALSE(hart::AddHartModemChannelTask::create(add)->parse());
        EXPECT_EQ(added.get().error, kInvalidParams);

        const auto configure = comm::ConfigureChannelTask::create(json{{"channelId", 1}, {"channelInfo", channelInfo}}.dump());
        auto configured = configure->getFuture();
        ASSERT_TRUE(configure->parse());
        EXPECT_FALSE(hart::ConfigureHartModemChannelTask::create(configure)->parse());
        EXPECT_EQ(configured.get().error, kInvalidParams);
    }
}

// retries 1 is accepted here, unlike the refused 4. Fields that are not given keep their built-in
// defaults.
TEST(HartConfigureTask, StartsFromTheBuiltInDefaults) {
    const auto generic = comm::ConfigureChannelTask::create(
        R"({"channelId":2,"channelInfo":{"retries":1,"serialPortSettings":{"name":"ttyS1"}}})");
    ASSERT_TRUE(generic->parse());
    const auto task = hart::ConfigureHartModemChannelTask::create(generic);
    ASSERT_TRUE(task->parse());
    hart::HartModemChannelSettings expected;
    expected.serialPortSettings.name = "ttyS1";
    expected.retries = 1;
    EXPECT_EQ(task->getSettings(), expected);
    EXPECT_EQ(task->getChannelId(), 2);
}

}  // namespace
