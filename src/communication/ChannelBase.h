#pragma once
// The abstract channel: an event-loop server with a channel type and the resources it holds.
// The channel manager calls processTask, toJson and conflictsWith on the communication
// server's thread; everything else a channel does runs on its own thread.

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "communication/AsioServer.h"
#include "communication/ChannelResource.h"
#include "communication/TaskBase.h"

namespace tarvel::communication_server {

class ChannelBase : public AsioServer {
public:
    using Resources = std::vector<std::shared_ptr<ChannelResource>>;

    /// The loop's thread runs (idle) from the start of construction; `name` names the loop.
    ChannelBase(int channelType, const Resources& resources, const std::string& name);
    /// Stops the loop before the resources go. A channel type stops it in its own destructor,
    /// after its clean-up on the channel's thread and before its own members go.
    ~ChannelBase() override;

    int getChannelType() const { return channelType; }
    /// Whether a resource of `other` equals one of this channel's; false when either has none.
    bool conflictsWith(const ChannelBase& other) const;

    /// Takes a SEND, CONFIGURE, OPEN or CLOSE task for this channel and returns without waiting;
    /// the result or error is stored in the task later, as a rule on the channel's thread.
    virtual void processTask(std::shared_ptr<TaskBase> task) = 0;
    /// The channel's description: "channelType" (its name in channelTypeNames), "isOpen" and
    /// "channelInfo". May wait for the channel's thread, never for the communication server's.
    virtual nlohmann::json toJson() = 0;
    /// The server is going (a stop or a reload): every send waiting in the channel is answered
    /// now, and every later one at once, each with sendsStoppedError(); what the channel holds
    /// open stays open, and the channel stays listed. Returns without waiting. Does nothing here.
    virtual void stopSends();

    /// What a send that stopSends ends is answered: ZefServer SERVER_NOT_READY, "The server is
    /// not ready". The channel is still there, before the stop and after a reload.
    static std::error_code sendsStoppedError();

private:
    const Resources resources;
    const int channelType;
};

}  // namespace tarvel::communication_server
