/*
 * Most channel commands hand their JSON params text to a communication-server call and return its
 * reply text unchanged. Add, configure, send and remove run that call inside
 * invalidParamsConverted, which maps the server's invalid-params code to the client's error and
 * rethrows every other exception as it came. Open, close and remove afterwards store the channel
 * list through the settings manager, and a failure there is swallowed. Close also pauses
 * kClosePause before it answers.
 */
#include "api/ChannelCommands.h"

#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "api/CommandParams.h"
#include "communication/CommunicationServerError.h"

namespace tarvel::command_manager {
namespace {

using communication_server::CommunicationServerError;

/// A successful close is answered no sooner than this.
constexpr auto kClosePause = std::chrono::milliseconds(210);

/// The server's "Invalid params" as the client's -32602; a comparison of codes, so only that
/// category's value 12 is converted.
template <typename Call>
std::string invalidParamsConverted(Call&& call) {
    try {
        return std::forward<Call>(call)();
    } catch (const std::system_error& error) {
        if (error.code() == communication_server::make_error_code(CommunicationServerError::INVALID_PARAMS)) {
            throwInvalidParams();
        }
        // A bare rethrow passes the original exception on, with its own category and code intact.
        throw;
    }
}

}  // namespace

std::string GetSerialPortsCommand::execute(const std::string&) {
    return communication_server::CommunicationServer::getSerialPorts();
}

std::string GetChannelsCommand::execute(const std::string&) { return component->getChannels(); }

std::string AddChannelCommand::execute(const std::string& params) {
    return invalidParamsConverted([&] { return component->addChannel(params); });
}

std::string ConfigureChannelCommand::execute(const std::string& params) {
    return invalidParamsConverted([&] { return component->configureChannel(params); });
}

std::string SendCommand::execute(const std::string& params) {
    return invalidParamsConverted([&] { return component->send(params); });
}

StoringChannelCommand::StoringChannelCommand(
    std::shared_ptr<communication_server::CommunicationServer> communicationServer,
    std::shared_ptr<settings_manager::SettingsManager> settingsManager)
    : communicationServer(std::move(communicationServer)), settingsManager(std::move(settingsManager)) {}

void StoringChannelCommand::storeChannels() const {
    try {
        communication_server::CommunicationServer::storeChannels(communicationServer, settingsManager);
    } catch (...) {
        // Throws nothing as it stands; whatever it might, the channel's change stands anyway.
    }
}

std::string OpenChannelCommand::execute(const std::string& params) {
    auto result = communicationServer->openChannel(params);
    // The store only runs once openChannel has returned. If that call throws, nothing is stored
    // and the error reaches the caller.
    storeChannels();
    return result;
}

std::string CloseChannelCommand::execute(const std::string& params) {
    auto result = communicationServer->closeChannel(params);
    storeChannels();
    // Reached only when closeChannel returned, so a failed close is answered without the pause.
    std::this_thread::sleep_for(kClosePause);
    return result;
}

std::string RemoveChannelCommand::execute(const std::string& params) {
    // Among the storing commands, only remove converts invalid params. Open and close pass the
    // server's errors on as they are.
    auto result = invalidParamsConverted([&] { return communicationServer->removeChannel(params); });
    storeChannels();
    return result;
}

}  // namespace tarvel::command_manager
