#pragma once
// Records the events a listener or a sender reports, on the loop's thread, for the test's.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "communication/hart/HartModemEvent.h"

namespace tarvel::test {

class ModemEvents {
public:
    using Type = communication_server::hart_modem::HartModemEventType;

    /// A handler that records every event it is given.
    communication_server::hart_modem::HartModemEventHandler handler() {
        return [this](const communication_server::hart_modem::HartModemEvent& event) {
            std::lock_guard<std::mutex> lock(mutex);
            types.push_back(static_cast<Type>(event.type));
            times.push_back(std::chrono::steady_clock::now());
            if (event.type == static_cast<int>(Type::MESSAGE_RECEIVED)) {
                messages.push_back(static_cast<const communication_server::hart_modem::MessageReceivedEvent&>(event).message);
            }
            changed.notify_all();
        };
    }

    /// Waits, with a generous limit, until `count` events have come; false if they did not.
    bool waitFor(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] { return types.size() >= count; });
    }
    std::vector<Type> all() const {
        std::lock_guard<std::mutex> lock(mutex);
        return types;
    }
    std::chrono::steady_clock::time_point timeOf(std::size_t index) const {
        std::lock_guard<std::mutex> lock(mutex);
        return times.at(index);
    }
    communication_server::hart_protocol::HartMessage message(std::size_t index) const {
        std::lock_guard<std::mutex> lock(mutex);
        return messages.at(index);
    }

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Type> types;
    std::vector<std::chrono::steady_clock::time_point> times;
    std::vector<communication_server::hart_protocol::HartMessage> messages;
};

}  // namespace tarvel::test
