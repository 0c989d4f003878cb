#include "communication/ChannelManager.h"

#include <limits>
#include <system_error>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "communication/CommunicationServerError.h"

namespace tarvel::communication_server {
namespace {

using nlohmann::json;

/// The task as the class its type promises; std::bad_cast (a failed handler) otherwise.
template <typename T>
std::shared_ptr<T> taskAs(const std::shared_ptr<TaskBase>& task) {
    auto typed = std::dynamic_pointer_cast<T>(task);
    if (!typed) throw std::bad_cast();
    return typed;
}

int following(int id) { return id == std::numeric_limits<int>::max() ? 0 : id + 1; }

}  // namespace

const std::map<int, ChannelManager::TaskHandler> ChannelManager::taskHandlers = {
    {SEND, &ChannelManager::send},
    {ADD, &ChannelManager::addChannel},
    {REMOVE, &ChannelManager::removeChannel},
    {CONFIGURE, &ChannelManager::configureChannel},
    {OPEN, &ChannelManager::openChannel},
    {CLOSE, &ChannelManager::closeChannel},
};

std::atomic<int> ChannelManager::lastChannelId{-1};

int ChannelManager::getLastChannelId() { return lastChannelId; }

void ChannelManager::setLastChannelId(int id) { lastChannelId = id; }

ChannelManager::~ChannelManager() {
    // The server ends, not the channels: a send still waiting in one is told so, not that its
    // channel does not exist (which only a removal makes true).
    stopSends();
    // A channel's end is a clean-up on its thread, the port's close and the join of that thread;
    // one after the other, 64 channels would take 64 times as long.
    std::vector<std::thread> enders;
    enders.reserve(channels.size());
    for (auto& held : channels) {
        try {
            enders.emplace_back([channel = std::move(held.second)]() mutable { channel.reset(); });
        } catch (const std::system_error&) {
            // No thread to be had: the channel, moved into the lambda, has ended with it here.
        }
    }
    for (auto& ender : enders) ender.join();
}

void ChannelManager::stopSends() {
    for (const auto& held : channels) held.second->stopSends();
}

void ChannelManager::processTask(std::shared_ptr<TaskBase> task) {
    const auto& handler = taskHandlers.at(task->getType());
    handler(this, std::move(task));
}

void ChannelManager::addChannel(std::shared_ptr<TaskBase> task) {
    auto request = taskAs<AddChannelTask>(task);
    // First, so that a full table answers 3 whatever else the request holds.
    if (static_cast<int>(channels.size()) >= maxChannels) {
        request->setError(CommunicationServerError::TOO_MANY_CHANNELS);
        return;
    }
    // From here on the channel type's own task holds the requester's promise.
    auto typed = channelFactories.at(request->getChannelType()).createAddTask(std::move(request));
    task.reset();
    if (!typed->parse()) return;
    const int id = typed->getChannelId() ? *typed->getChannelId() : nextChannelId();
    if (hasChannel(id)) {
        typed->setError(CommunicationServerError::CHANNEL_ID_EXISTS);
        return;
    }
    // A channel type decides its resources when it makes the channel, so the clash check
    // follows the making; a clashing channel is destroyed (its thread joined) right here.
    auto channel = channelFactories.at(typed->getChannelType()).createChannel(typed);
    for (const auto& held : channels) {
        if (held.second->conflictsWith(*channel)) {
            typed->setError(CommunicationServerError::RESOURCE_IN_USE);
            return;
        }
    }
    channels.emplace(id, std::move(channel));
    typed->setResult(json{{"value", id}}.dump());
}

void ChannelManager::removeChannel(std::shared_ptr<TaskBase> task) {
    const auto found = channels.find(taskAs<RemoveChannelTask>(task)->getChannelId());
    if (found == channels.end()) {
        task->setError(CommunicationServerError::CHANNEL_ID_NOT_FOUND);
        return;
    }
    auto channel = std::move(found->second);
    channels.erase(found);
    // The channel's clean-up runs on its own thread (requests still queued in it end with 1),
    // then its thread is joined: the answer comes only once the channel is gone.
    channel.reset();
    task->setResult(json{{"value", nullptr}}.dump());
}

template <typename T>
void ChannelManager::forwardTask(std::shared_ptr<TaskBase> task) {
    const auto found = channels.find(taskAs<T>(task)->getChannelId());
    if (found == channels.end()) {
        task->setError(CommunicationServerError::CHANNEL_ID_NOT_FOUND);
        return;
    }
    found->second->processTask(std::move(task));
}

void ChannelManager::send(std::shared_ptr<TaskBase> task) { forwardTask<SendChannelTask>(std::move(task)); }

void ChannelManager::configureChannel(std::shared_ptr<TaskBase> task) {
    forwardTask<ConfigureChannelTask>(std::move(task));
}

void ChannelManager::openChannel(std::shared_ptr<TaskBase> task) { forwardTask<OpenChannelTask>(std::move(task)); }

void ChannelManager::closeChannel(std::shared_ptr<TaskBase> task) { forwardTask<CloseChannelTask>(std::move(task)); }

json ChannelManager::toJson() {
    auto list = json::array();
    for (const auto& [id, channel] : channels) {
        auto description = channel->toJson();
        // A null description becomes {"channelId": id}; any other non-object throws here.
        description["channelId"] = id;
        list.push_back(std::move(description));
    }
    return list;
}

int ChannelManager::nextChannelId() {
    int candidate = following(lastChannelId);
    // At most 64 ids are held, so this ends.
    while (hasChannel(candidate)) candidate = following(candidate);
    lastChannelId = candidate;
    return candidate;
}

}  // namespace tarvel::communication_server
