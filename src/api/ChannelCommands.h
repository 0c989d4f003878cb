#pragma once
// The channel methods: each passes its params text to the communication server, which parses
// it itself. "addChannel", "removeChannel", "configureChannel" and "send" report the server's
// "Invalid params" (CommunicationServer 12) as RpcError INVALID_PARAMS; "openChannel" and
// "closeChannel" pass it on. "openChannel", "closeChannel" and "removeChannel" store the open
// channels in the settings after they succeed.

#include <memory>
#include <string>

#include "api/CommandBase.h"
#include "communication/CommunicationServer.h"
#include "settings/SettingsManager.h"

namespace tarvel::command_manager {

/// The base of the commands that need the communication server alone.
using ChannelCommand = CommandOn<communication_server::CommunicationServer>;

/// {"value":[{"id", "info", "name"}, ...]}: the machine's serial ports (needs no server).
class GetSerialPortsCommand final : public ChannelCommand {
public:
    using CommandOn::CommandOn;
    std::string execute(const std::string& params) override;
};

/// {"value":[description, ...]}: every channel.
class GetChannelsCommand final : public ChannelCommand {
public:
    using CommandOn::CommandOn;
    std::string execute(const std::string& params) override;
};

/// {"value": id} of the new channel.
class AddChannelCommand final : public ChannelCommand {
public:
    using CommandOn::CommandOn;
    std::string execute(const std::string& params) override;
};

/// {"value":null}.
class ConfigureChannelCommand final : public ChannelCommand {
public:
    using CommandOn::CommandOn;
    std::string execute(const std::string& params) override;
};

/// The field device's answer: {"channelId", "protocolData"}.
class SendCommand final : public ChannelCommand {
public:
    using CommandOn::CommandOn;
    std::string execute(const std::string& params) override;
};

/// The base of "openChannel", "closeChannel" and "removeChannel", which also write the settings.
class StoringChannelCommand : public CommandBase {
public:
    StoringChannelCommand(std::shared_ptr<communication_server::CommunicationServer> communicationServer,
                          std::shared_ptr<settings_manager::SettingsManager> settingsManager);

protected:
    /// Writes the open channels to the settings; its failures are logged by the store and
    /// change nothing here.
    void storeChannels() const;

    std::shared_ptr<communication_server::CommunicationServer> communicationServer;
    std::shared_ptr<settings_manager::SettingsManager> settingsManager;
};

/// {"value":null} once the channel is open and the open channels are stored.
class OpenChannelCommand final : public StoringChannelCommand {
public:
    using StoringChannelCommand::StoringChannelCommand;
    std::string execute(const std::string& params) override;
};

/// {"value":null} once the channel is closed, the open channels are stored and 210 ms more
/// have passed.
class CloseChannelCommand final : public StoringChannelCommand {
public:
    using StoringChannelCommand::StoringChannelCommand;
    std::string execute(const std::string& params) override;
};

/// {"value":null} once the channel and its thread are gone and the open channels are stored:
/// a removed channel must not come back at the next start.
class RemoveChannelCommand final : public StoringChannelCommand {
public:
    using StoringChannelCommand::StoringChannelCommand;
    std::string execute(const std::string& params) override;
};

}  // namespace tarvel::command_manager
