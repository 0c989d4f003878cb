#include "communication/CommunicationServer.h"

#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "base/EnumNames.h"
#include "base/Loggers.h"
#include "communication/ChannelTasks.h"
#include "communication/CommunicationServerError.h"
#include "settings/SettingsManager.h"

namespace tarvel::communication_server {

using nlohmann::json;
using zef_server::loggers::commManager;

std::string taskTypeName(int type) { return zef_server::enumToName(taskTypeNames, type); }

std::shared_ptr<CommunicationServer> CommunicationServer::create(
    std::shared_ptr<settings_manager::SettingsManager> settings, std::shared_ptr<OwedChannelList> owed) {
    auto server = std::make_shared<CommunicationServer>();
    server->nextPass = owed;
    // The list the pass before could not store is newer than the file's: the file's would open
    // again a channel the user closed.
    std::optional<json> carried;
    if (owed && settings) carried = owed->take(settings->sourceName());
    if (!carried) {
        restoreChannels(server, std::move(settings));
        return server;
    }
    commManager()->info("Restoring the channel list the last pass could not store; file '{}'", settings->sourceName());
    try {
        restoreList(server, std::move(*carried));
    } catch (const std::exception& error) {
        commManager()->error("Restore channels error: {}; file '{}'", error.what(), settings->sourceName());
    }
    storeChannels(server, std::move(settings));
    return server;
}

CommunicationServer::CommunicationServer() : AsioServer("CommunicationServer") {}

CommunicationServer::~CommunicationServer() {
    // The last chance for an owed store, while the channels are still there to list: the next
    // pass and the next start read the list from the file. Only then does the queue run out
    // before the stop rather than being dropped.
    if (storeIsOwed) syncRequest([this] { storeOwed(true); });
    // No handler may run while the channels and the queue go.
    stop();
}

template <typename T>
std::future<TaskResult> CommunicationServer::addTask(const std::string& params) {
    auto task = T::create(params);
    // Taken before the parse, so that the error a failed parse stores reaches the caller.
    auto result = task->getFuture();
    if (!task->parse()) {
        commManager()->error("PARSING error task {}: params = {}", taskTypeName(task->getType()), params);
        return result;
    }
    // Unrun, the handler only releases the task (its waiter gets broken_promise); it may hold
    // the server by plain pointer because the server stops its loop before anything of it goes.
    boost::asio::post(ioContext, [this, task = std::shared_ptr<TaskBase>(std::move(task))]() mutable {
        tasks.push_back(std::move(task));
        postProcessTasks();
    });
    return result;
}

std::string CommunicationServer::waitResult(std::future<TaskResult> result) {
    const auto answer = result.get();
    if (answer.error) throw std::system_error(answer.error);
    return answer.value;
}

void CommunicationServer::postProcessTasks() { boost::asio::post(ioContext, [this] { processTasks(); }); }

void CommunicationServer::processTasks() {
    if (tasks.empty()) return;
    // Off the queue before it runs: a task whose handler throws is released (its waiter gets
    // broken_promise) instead of being run again after every restart.
    auto task = std::move(tasks.front());
    tasks.pop_front();
    commManager()->trace("EXTRACTED task {}", taskTypeName(task->getType()));
    forgetUnopened(*task);
    channelManager.processTask(std::move(task));
    postProcessTasks();
}

void CommunicationServer::forgetUnopened(const TaskBase& task) {
    // A close answers success whatever state the channel is in, so handing it over is as good
    // as its answer.
    if (unopenedStored.empty()) return;  // as it is unless a restore failed
    if (const auto* close = dynamic_cast<const CloseChannelTask*>(&task)) {
        unopenedStored.erase(close->getChannelId());
    } else if (const auto* remove = dynamic_cast<const RemoveChannelTask*>(&task)) {
        unopenedStored.erase(remove->getChannelId());
    }
}

void CommunicationServer::restart() { postProcessTasks(); }

// Each channel's stop runs on the channel's loop, where every send handed to it is either queued
// already (and answered by the stop) or comes after the stop (and is answered at once).
void CommunicationServer::stopSends() {
    if (sendsStopped.exchange(true)) return;
    boost::asio::post(ioContext, [this] { channelManager.stopSends(); });
}

std::future<TaskResult> CommunicationServer::addChannelAsync(const std::string& params) {
    return addTask<AddChannelTask>(params);
}
std::future<TaskResult> CommunicationServer::removeChannelAsync(const std::string& params) {
    return addTask<RemoveChannelTask>(params);
}
std::future<TaskResult> CommunicationServer::configureChannelAsync(const std::string& params) {
    return addTask<ConfigureChannelTask>(params);
}
std::future<TaskResult> CommunicationServer::openChannelAsync(const std::string& params) {
    return addTask<OpenChannelTask>(params);
}
std::future<TaskResult> CommunicationServer::closeChannelAsync(const std::string& params) {
    return addTask<CloseChannelTask>(params);
}
std::future<TaskResult> CommunicationServer::sendAsync(const std::string& params) {
    return addTask<SendChannelTask>(params);
}

std::string CommunicationServer::addChannel(const std::string& params) { return waitResult(addChannelAsync(params)); }
std::string CommunicationServer::removeChannel(const std::string& params) {
    return waitResult(removeChannelAsync(params));
}
std::string CommunicationServer::configureChannel(const std::string& params) {
    return waitResult(configureChannelAsync(params));
}
std::string CommunicationServer::openChannel(const std::string& params) { return waitResult(openChannelAsync(params)); }
std::string CommunicationServer::closeChannel(const std::string& params) {
    return waitResult(closeChannelAsync(params));
}
std::string CommunicationServer::send(const std::string& params) { return waitResult(sendAsync(params)); }

json CommunicationServer::toJson() {
    json channels;
    // Replaced only once the whole list is built: a failure leaves null.
    syncRequest([&] { channels = channelManager.toJson(); });
    return channels;
}

std::string CommunicationServer::getChannels() { return json{{"value", toJson()}}.dump(2); }

std::string serialPortsText(const std::vector<helpers::SerialPortInfo>& ports) {
    auto list = json::array();
    for (const auto& port : ports) {
        list.push_back({{"name", port.portName}, {"info", port.friendlyName}, {"id", port.hardwareId}});
    }
    // The listing reads names the system gives as bytes: a stray byte that is not UTF-8 must
    // not cost the whole list.
    return json{{"value", std::move(list)}}.dump(2, ' ', false, json::error_handler_t::replace);
}

std::string CommunicationServer::getSerialPorts() { return serialPortsText(helpers::enumerateSerialPorts()); }

// The channel store: the open channels in the settings, so that they come back when a server is
// made.

namespace {

/// One store at a time, from taking the list to writing it: otherwise two stores could
/// overtake each other and leave the older list in the file.
std::mutex storeMutex;

void requireBoth(const void* server, const void* settings) {
    if (server == nullptr || settings == nullptr) throw std::invalid_argument("no server or settings");
}

/// The member "isOpen" of a description, which must be a boolean. A missing one is added as
/// null (and refused); an element that is neither object nor null is refused.
bool isOpen(json& element) { return element["isOpen"].get<bool>(); }

/// What went wrong, for the log: the category and message of a system error, else its text.
std::string reasonOf(const std::exception& error) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        return fmt::format("{}, {}", system->code().category().name(), system->code().message());
    }
    return error.what();
}

}  // namespace

const std::string channelsSection = "ZefServer/CommunicationServer/Channels";

namespace {

/// The descriptions to store, of a channel list taken on the server's thread. Without the list,
/// writing [] would lose the channels that are open, so that is refused. `logLeftOut`: log each
/// element left out (a retry of the same list says it once only).
json listToStore(json channels, const std::set<int>& unopened, bool logLeftOut) {
    if (channels.is_null()) throw std::runtime_error("no channel list");
    auto stored = json::array();
    // size(): elements of an array, members of an object, 1 for a single value.
    for (std::size_t n = 0; n < channels.size(); ++n) {
        try {
            auto& element = channels.at(n);
            if (!isOpen(element)) {
                if (unopened.count(element.at("channelId").get<int>()) == 0) continue;
                element["isOpen"] = true;  // so that the next start tries it again
            }
            stored.push_back(std::move(element));
        } catch (...) {
            if (logLeftOut) commManager()->error("Store channel error");
        }
    }
    return stored;
}

std::string sourceOf(const std::shared_ptr<settings_manager::SettingsManager>& settings) {
    return settings ? settings->sourceName() : std::string();
}

}  // namespace

void CommunicationServer::storeChannels(std::shared_ptr<CommunicationServer> server,
                                        std::shared_ptr<settings_manager::SettingsManager> settings) {
    try {
        requireBoth(server.get(), settings.get());
        const std::lock_guard<std::mutex> lock(storeMutex);
        try {
            json channels;
            std::set<int> unopened;
            // Replaced only once the whole list is taken: a failure leaves null.
            server->syncRequest([&] {
                channels = server->channelManager.toJson();
                unopened = server->unopenedStored;
            });
            settings->writeSection(channelsSection, listToStore(std::move(channels), unopened, true).dump());
            // Still under the lock, so that the server learns of the stores in their order.
            boost::asio::post(server->ioContext, [raw = server.get()] { raw->settleStore(); });
        } catch (const std::exception& error) {
            auto reason = reasonOf(error);
            commManager()->error("Store channels error: {}; file '{}'", reason, sourceOf(settings));
            server->storeIsOwed = true;  // already: the server may go before the post runs
            boost::asio::post(server->ioContext, [raw = server.get(), settings, reason = std::move(reason)]() mutable {
                raw->oweStore(std::move(settings), std::move(reason));
            });
        }
    } catch (const std::exception& error) {
        commManager()->error("Store channels error: {}; file '{}'", reasonOf(error), sourceOf(settings));
    } catch (...) {
        commManager()->error("Store channels error");
    }
}

// The owed store: a full disk answers every store with an error until the user makes room, and
// nothing else would store the list then; the next start would bring back what the file held.

void CommunicationServer::oweStore(std::shared_ptr<settings_manager::SettingsManager> settings, std::string reason) {
    owedStore = std::move(settings);
    storeIsOwed = true;
    owedReason = std::move(reason);  // logged by the store that failed
    if (!storeRetry.isRunning()) armStoreRetry();
}

void CommunicationServer::settleStore() {
    owedStore.reset();
    storeIsOwed = false;
    owedReason.clear();
    storeRetry.stop();
}

void CommunicationServer::armStoreRetry() {
    storeRetry.start(static_cast<int>(std::chrono::microseconds(kStoreRetry).count()),
                     std::function<void()>([this] { storeOwed(false); }));
}

void CommunicationServer::storeOwed(bool waitForStores) {
    if (!owedStore) return;
    // A store under way waits on this loop while it holds the lock: waiting for it here would
    // wait for ever. It settles the debt or owes it again itself; this try comes back later.
    // The last try, from the destructor, has no store under way to wait for: a store holds the
    // server, so it cannot be going.
    std::unique_lock<std::mutex> lock(storeMutex, std::defer_lock);
    if (waitForStores) {
        lock.lock();
    } else if (!lock.try_lock()) {
        armStoreRetry();
        return;
    }
    const auto file = sourceOf(owedStore);
    commManager()->trace("Storing the channel list again; file '{}'", file);
    json list;
    try {
        list = listToStore(channelManager.toJson(), unopenedStored, false);
        owedStore->writeSection(channelsSection, list.dump());
        commManager()->info("Channels stored after an earlier failure; file '{}'", file);
        settleStore();
    } catch (const std::exception& error) {
        auto reason = reasonOf(error);
        if (waitForStores) {
            const bool handedOn = nextPass && !list.is_null() && nextPass->put(file, std::move(list));
            commManager()->error("Store channels error: {}; file '{}'; {}", reason, file,
                                 handedOn ? "the next pass stores the channel list"
                                          : "the server stops without the channel list stored");
        } else if (reason != owedReason) {
            commManager()->error("Store channels error: {}; file '{}'", reason, file);
        }
        owedReason = std::move(reason);
        if (!waitForStores) armStoreRetry();
    }
}

namespace {

/// How far the restore of one stored channel came.
enum class RestoreStep { ADDING, ADDED, OPENING };

// "channel 3 on port 'COM3'", as far as the stored description tells it.
std::string describeStored(const json& stored, std::size_t n) {
    if (!stored.is_array()) return fmt::format("element {} of a list that is no array", n);
    const auto& element = stored[n];
    if (!element.is_object()) return fmt::format("element {} ({})", n, element.dump());
    const auto id = element.find("channelId");
    auto text = "channel " + (id != element.end() ? id->dump() : std::string("without an id"));
    const auto info = element.find("channelInfo");
    const json::json_pointer portName("/serialPortSettings/name");
    if (info != element.end() && info->is_object() && info->contains(portName) && info->at(portName).is_string()) {
        text += fmt::format(" on port '{}'", info->at(portName).get<std::string>());
    } else if (info != element.end()) {
        text += fmt::format(" ({})", info->dump());
    }
    return text;
}

// A channel that does not come back is one the user expects to find: the console says so, with
// its port, the reason and what became of it, as well as the log.
void reportRestoreError(const json& stored, std::size_t n, const std::string& reason, RestoreStep step,
                        std::error_code code) {
    std::string outcome = step == RestoreStep::ADDING ? "not added" : "added, closed";
    if (step == RestoreStep::OPENING) outcome += "; the next start tries it again unless it is closed or removed";
    // The system's own words for a port that would not open are in the HART log.
    if (code == CommunicationServerError::OPEN_CHANNEL_ERROR || code == CommunicationServerError::SETTINGS_NOT_APPLIED) {
        outcome += " (the HART log tells why)";
    }
    const auto message = fmt::format("Restore channel error: {}: {}; {}", describeStored(stored, n), reason, outcome);
    zef_server::loggers::cout()->error(message);
    commManager()->error(message);
}

}  // namespace

void CommunicationServer::restoreChannels(std::shared_ptr<CommunicationServer> server,
                                          std::shared_ptr<settings_manager::SettingsManager> settings) {
    try {
        requireBoth(server.get(), settings.get());
        // An absent section reads as {}: nothing to restore.
        restoreList(server, json::parse(settings->readSection(channelsSection)));
    } catch (const std::exception& error) {
        commManager()->error("Restore channels error: {}; file '{}'", reasonOf(error),
                             settings ? settings->sourceName() : std::string());
    } catch (...) {
        commManager()->error("Restore channels error");
    }
}

void CommunicationServer::restoreList(const std::shared_ptr<CommunicationServer>& server, json stored) {
    for (std::size_t n = 0; n < stored.size(); ++n) {
        auto step = RestoreStep::ADDING;
        try {
            auto& element = stored.at(n);
            // The whole description is the params of both requests: the add keeps its id.
            const auto added = json::parse(server->addChannel(element.dump())).at("value").get<int>();
            step = RestoreStep::ADDED;
            if (!isOpen(element)) continue;
            step = RestoreStep::OPENING;
            try {
                server->openChannel(element.dump());
            } catch (...) {
                server->syncRequest([&] { server->unopenedStored.insert(added); });
                throw;
            }
        } catch (const std::exception& error) {
            const auto* system = dynamic_cast<const std::system_error*>(&error);
            reportRestoreError(stored, n, reasonOf(error), step, system ? system->code() : std::error_code());
        } catch (...) {
            reportRestoreError(stored, n, "unknown error", step, {});
        }
    }
}

}  // namespace tarvel::communication_server
