#pragma once
// The connections a stop hands to the next server: each released from its own loop, on that
// loop's thread, and taken once every loop has ended.

#include <mutex>
#include <utility>
#include <vector>

#include "platform/ListeningSocket.h"

namespace tarvel::web_server {

class HandedConnections {
public:
    /// Any thread.
    void add(platform::HeldSocket socket) {
        const std::lock_guard lock(mutex);
        sockets.push_back(std::move(socket));
    }
    std::vector<platform::HeldSocket> take() {
        const std::lock_guard lock(mutex);
        return std::exchange(sockets, {});
    }

private:
    std::mutex mutex;
    std::vector<platform::HeldSocket> sockets;
};

}  // namespace tarvel::web_server
