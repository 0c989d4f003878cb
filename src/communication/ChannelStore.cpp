// The open channels in the settings, so that they come back when a server is made.

#include <mutex>
#include <stdexcept>

#include "communication/CommunicationServer.h"
#include "server/Loggers.h"
#include "settings/SettingsManager.h"

namespace tarvel::communication_server {
namespace {

using nlohmann::json;
using zef_server::loggers::commManager;

/// One store at a time, from taking the list to writing it: otherwise two stores could
/// overtake each other and leave the older list in the file.
std::mutex storeMutex;

void requireBoth(const void* server, const void* settings) {
    if (server == nullptr || settings == nullptr) throw std::invalid_argument("no server or settings");
}

/// The member "isOpen" of a description, which must be a boolean. A missing one is added as
/// null (and refused); an element that is neither object nor null is refused.
bool isOpen(json& element) { return element["isOpen"].get<bool>(); }

}  // namespace

const std::string channelsSection = "ZefServer/CommunicationServer/Channels";

void CommunicationServer::storeChannels(std::shared_ptr<CommunicationServer> server,
                                        std::shared_ptr<settings_manager::SettingsManager> settings) {
    try {
        requireBoth(server.get(), settings.get());
        const std::lock_guard<std::mutex> lock(storeMutex);
        auto channels = server->toJson();
        // Without the list, writing [] would lose the channels that are open.
        if (channels.is_null()) throw std::runtime_error("no channel list");
        auto open = json::array();
        // size(): elements of an array, members of an object, 1 for a single value.
        for (std::size_t n = 0; n < channels.size(); ++n) {
            try {
                auto& element = channels.at(n);
                if (isOpen(element)) open.push_back(std::move(element));
            } catch (...) {
                commManager()->error("Store channel error");
            }
        }
        settings->writeSection(channelsSection, open.dump());
    } catch (...) {
        commManager()->error("Store channels error");
    }
}

void CommunicationServer::restoreChannels(std::shared_ptr<CommunicationServer> server,
                                          std::shared_ptr<settings_manager::SettingsManager> settings) {
    try {
        requireBoth(server.get(), settings.get());
        // An absent section reads as {}: nothing to restore.
        auto stored = json::parse(settings->readSection(channelsSection));
        for (std::size_t n = 0; n < stored.size(); ++n) {
            try {
                auto& element = stored.at(n);
                // The whole description is the params of both requests: the add keeps its id.
                server->addChannel(element.dump());
                if (isOpen(element)) server->openChannel(element.dump());
            } catch (...) {
                commManager()->error("Restore channel error");
            }
        }
    } catch (...) {
        commManager()->error("Restore channels error");
    }
}

}  // namespace tarvel::communication_server
