#pragma once
// One task class per channel method. Each is made from the JSON-RPC params text and parsed on
// the requesting thread: parse reads the keys its class names (others are ignored) and, on a
// fault, stores the error in the task itself, so the requester's future already holds it:
// "CommunicationServer" 12 for a request that is not well formed, 13 (logged at critical level
// on "CommManager") for any unexpected failure. "channelInfo" and "protocolData" are kept as
// JSON, unexamined, for the channel type's own task classes, which derive from the add,
// configure and send tasks and take them over by moving. They may nest helpers::kMaxJsonDepth
// levels; deeper params are 12, refused while parsing, as copying them would exhaust the stack.
//
// A channel id is read like the JSON library reads an int: true 1, false 0, an integer by its
// low 32 bits, a float truncated toward zero; a float outside int and a negative id are 12.

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "communication/TaskBase.h"

namespace tarvel::communication_server {

/// "channelType" (a name in channelTypeNames), optional "channelId", "channelInfo" (any value).
class AddChannelTask : public TaskBase {
public:
    explicit AddChannelTask(const std::string& params);
    static std::shared_ptr<AddChannelTask> create(const std::string& params);

    bool parse() override;
    int getChannelType() const { return channelType; }
    /// Empty when the params gave none: the channel manager picks one.
    std::optional<int> getChannelId() const { return channelId; }

protected:
    /// Carries the parsed fields along; `other` keeps a null "channelInfo".
    AddChannelTask(AddChannelTask&& other) = default;

    nlohmann::json channelInfo;
    std::optional<int> channelId;
    int channelType = 0;
};

/// "channelId", optional "isOpen" (a boolean, kept for the channel type), "channelInfo".
class ConfigureChannelTask : public TaskBase {
public:
    explicit ConfigureChannelTask(const std::string& params);
    static std::shared_ptr<ConfigureChannelTask> create(const std::string& params);

    bool parse() override;
    int getChannelId() const { return channelId; }
    std::optional<bool> getIsOpen() const { return isOpen; }

protected:
    /// Carries the parsed fields along; `other` keeps a null "channelInfo".
    ConfigureChannelTask(ConfigureChannelTask&& other) = default;

    nlohmann::json channelInfo;
    int channelId = 0;
    std::optional<bool> isOpen;
};

/// "channelId", "protocolData" (any value).
class SendChannelTask : public TaskBase {
public:
    explicit SendChannelTask(const std::string& params);
    static std::shared_ptr<SendChannelTask> create(const std::string& params);

    bool parse() override;
    int getChannelId() const { return channelId; }

protected:
    /// Carries the parsed fields along; `other` keeps a null "protocolData".
    SendChannelTask(SendChannelTask&& other) = default;

    nlohmann::json protocolData;
    int channelId = 0;
};

/// A request that names only its channel: "channelId". OpenChannelTask, CloseChannelTask and
/// RemoveChannelTask below.
template <int Type>
class ChannelIdTask final : public TaskBase {
public:
    explicit ChannelIdTask(const std::string& params) : TaskBase(Type, params) {}
    static std::shared_ptr<ChannelIdTask> create(const std::string& params) {
        return std::make_shared<ChannelIdTask>(params);
    }

    bool parse() override;
    int getChannelId() const { return channelId; }

private:
    int channelId = 0;
};

extern template class ChannelIdTask<OPEN>;
extern template class ChannelIdTask<CLOSE>;
extern template class ChannelIdTask<REMOVE>;

using OpenChannelTask = ChannelIdTask<OPEN>;
using CloseChannelTask = ChannelIdTask<CLOSE>;
using RemoveChannelTask = ChannelIdTask<REMOVE>;

}  // namespace tarvel::communication_server
