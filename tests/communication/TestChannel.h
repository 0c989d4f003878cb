#pragma once
// The tests' channel type, in the place of the HART modem channel (type 0, "HartModem"): it
// behaves as the communication server relies on that channel to behave, over no hardware, and
// has switches for the failures the tests need.
//
// "channelInfo": an object with "port" (a string: the channel's name and its one resource) and,
// optionally, "openError" (a "CommunicationServer" code every open fails with),
// "description" ("fails": toJson gives null; "text": toJson gives a JSON string) and
// "endTogetherWith" (n: the channel's end, on its thread, waits up to 2 s for n channels' ends
// to have begun; see endsThatMetTheOthers). Anything else is error 12.
//
// "protocolData" of a send: any value, answered as {"channelId", "protocolData"}; an object
// may hold "action":
//   "hold"          waits in the channel's send queue until a "release", stopSends (which fails
//                   it with ZefServer 3) or the channel's removal (with 1);
//   "release"       answers every held send, then itself;
//   "drop"          released without a result (broken_promise);
//   "throw"         throws on the channel's thread;
//   "throwOnAccept" throws in processTask, on the communication server's thread.
// Any other "action" is error 12.

#include <deque>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "communication/ChannelBase.h"
#include "communication/ChannelTasks.h"

namespace tarvel::test {

namespace comm = tarvel::communication_server;

class AddTestChannelTask final : public comm::AddChannelTask {
public:
    explicit AddTestChannelTask(comm::AddChannelTask&& generic) : AddChannelTask(std::move(generic)) {}
    static std::shared_ptr<comm::AddChannelTask> create(std::shared_ptr<comm::AddChannelTask> generic);

    bool parse() override;
    const nlohmann::json& getSettings() const { return channelInfo; }
};

class ConfigureTestChannelTask final : public comm::ConfigureChannelTask {
public:
    explicit ConfigureTestChannelTask(comm::ConfigureChannelTask&& generic)
        : ConfigureChannelTask(std::move(generic)) {}

    bool parse() override;
    const nlohmann::json& getSettings() const { return channelInfo; }
};

class SendTestChannelTask final : public comm::SendChannelTask {
public:
    explicit SendTestChannelTask(comm::SendChannelTask&& generic) : SendChannelTask(std::move(generic)) {}

    bool parse() override;
    const nlohmann::json& getRequest() const { return protocolData; }
    const std::string& getAction() const { return action; }

private:
    std::string action;
};

class TestChannel final : public comm::ChannelBase {
public:
    /// From an AddTestChannelTask; the loop's thread, named after the port, runs at once.
    static std::shared_ptr<comm::ChannelBase> create(std::shared_ptr<comm::AddChannelTask> task);

    explicit TestChannel(const nlohmann::json& settings);
    /// Fails the held sends with 1 on the channel's thread, then stops it.
    ~TestChannel() override;

    /// How many ends with "endTogetherWith" found the others under way, since the last reset;
    /// the reset also forgets the ends begun.
    static int endsThatMetTheOthers();
    static void resetEndMeeting();

    void processTask(std::shared_ptr<comm::TaskBase> task) override;
    nlohmann::json toJson() override;
    /// Fails the held sends with 1, and from then on every send.
    void stopSends() override;

private:
    template <typename Task>
    void post(void (TestChannel::*operation)(std::shared_ptr<Task>), std::shared_ptr<Task> task);

    // On the channel's thread.
    void open(std::shared_ptr<comm::TaskBase> task);
    void close(std::shared_ptr<comm::TaskBase> task);
    void configure(std::shared_ptr<ConfigureTestChannelTask> task);
    void send(std::shared_ptr<SendTestChannelTask> task);

    // Touched on the channel's thread only (after construction).
    nlohmann::json settings;
    bool isOpen = false;
    bool sendsStopped = false;
    std::deque<std::shared_ptr<SendTestChannelTask>> held;
};

}  // namespace tarvel::test
