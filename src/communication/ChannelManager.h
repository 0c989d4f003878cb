#pragma once
// The channels of one communication server, by id, at most 64. The manager runs on the
// communication server's thread only: it adds and removes channels itself and hands every other
// request (configure, open, close, send) to the channel it names. It reports every outcome
// through the task; a failure that escapes a handler (a channel type without a factory) leaves
// the task without a result, so its requester gets broken_promise.

#include <atomic>
#include <functional>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "communication/ChannelBase.h"
#include "communication/ChannelTasks.h"
#include "communication/TaskBase.h"

namespace tarvel::communication_server {

class ChannelManager {
public:
    /// How a channel type is made.
    struct ChannelFactory {
        /// Makes the channel out of the type's own add task, already parsed; its thread runs.
        std::function<std::shared_ptr<ChannelBase>(std::shared_ptr<AddChannelTask>)> createChannel;
        /// Takes the generic add task over (params, promise, parsed fields) into the type's own.
        std::function<std::shared_ptr<AddChannelTask>(std::shared_ptr<AddChannelTask>)> createAddTask;
    };
    using ChannelFactories = std::map<int, ChannelFactory>;

    /// Channel type -> factory. Not defined in this library: the channel library of the build
    /// defines it in a source file of its own (the HART modem channel, type 0, in service; the
    /// tests' channel type in communication_tests). A type without a row cannot be added.
    static const ChannelFactories channelFactories;

    ChannelManager() = default;
    /// Stops the sends of every channel (ChannelBase::stopSends), then ends the channels side by
    /// side: each waits for its own thread.
    ~ChannelManager();
    ChannelManager(const ChannelManager&) = delete;
    ChannelManager& operator=(const ChannelManager&) = delete;

    /// Executes the task, or hands it to its channel. Throws std::out_of_range for a task type or
    /// a channel type without a row, and whatever the making of a channel throws.
    void processTask(std::shared_ptr<TaskBase> task);

    /// The description of every channel, ascending by id: the channel's own with "channelId" set;
    /// [] without channels. Waits for each channel's thread. The JSON library's type error for a
    /// description that is neither an object nor null.
    nlohmann::json toJson();
    /// ChannelBase::stopSends of every channel.
    void stopSends();

    /// The last automatic id given out: process-wide, never reset, so a server made after a
    /// reload goes on from it; -1 at start. Touched by communication-server threads, one server
    /// at a time; tests set it to reach the wrap past the largest int.
    static int getLastChannelId();
    static void setLastChannelId(int id);

private:
    using TaskHandler = std::function<void(ChannelManager*, std::shared_ptr<TaskBase>)>;
    /// Task type -> handler.
    static const std::map<int, TaskHandler> taskHandlers;

    void send(std::shared_ptr<TaskBase> task);
    void addChannel(std::shared_ptr<TaskBase> task);
    void removeChannel(std::shared_ptr<TaskBase> task);
    void configureChannel(std::shared_ptr<TaskBase> task);
    void openChannel(std::shared_ptr<TaskBase> task);
    void closeChannel(std::shared_ptr<TaskBase> task);
    /// Hands a task of class T to the channel its id names; error 1 when none has it.
    template <typename T>
    void forwardTask(std::shared_ptr<TaskBase> task);

    bool hasChannel(int id) const { return channels.count(id) != 0; }
    /// The next free id after the last automatic one, wrapping to 0 past the largest int.
    int nextChannelId();

    static std::atomic<int> lastChannelId;

    const int maxChannels = 64;
    /// The only lasting reference to each channel: erasing a row destroys the channel.
    std::map<int, std::shared_ptr<ChannelBase>> channels;
};

}  // namespace tarvel::communication_server
