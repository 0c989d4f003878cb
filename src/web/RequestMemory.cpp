#include "web/RequestMemory.h"

#include <algorithm>
#include <utility>

namespace tarvel::web_server {

RequestMemory::Share::Share(Share&& other) noexcept : owner(other.owner), size(other.size) { other.owner = nullptr; }

RequestMemory::Share& RequestMemory::Share::operator=(Share&& other) noexcept {
    if (this != &other) {
        if (owner != nullptr) owner->giveBack(size);
        owner = std::exchange(other.owner, nullptr);
        size = other.size;
    }
    return *this;
}

RequestMemory::Share::~Share() {
    if (owner != nullptr) owner->giveBack(size);
}

RequestMemory::RequestMemory(std::size_t budget, std::size_t large, std::chrono::milliseconds longestWait)
    : budget(budget), large(large), longestWait(longestWait) {}

bool RequestMemory::fits(std::size_t bytes) const { return used == 0 || bytes <= budget - std::min(used, budget); }

std::optional<RequestMemory::Share> RequestMemory::take(std::size_t bytes) {
    std::unique_lock lock(mutex);
    const auto ticket = nextTicket++;
    queue.push_back(ticket);
    const bool given = turn.wait_for(lock, longestWait, [&] { return closed || (queue.front() == ticket && fits(bytes)); });
    queue.erase(std::find(queue.begin(), queue.end(), ticket));
    turn.notify_all();  // the next in line may fit now, or be first now
    if (!given || closed) return std::nullopt;
    used += bytes;
    return Share(this, bytes);
}

std::optional<RequestMemory::Share> RequestMemory::tryTake(std::size_t bytes) {
    const std::lock_guard lock(mutex);
    if (!queue.empty() || !fits(bytes)) return std::nullopt;
    used += bytes;
    return Share(this, bytes);
}

void RequestMemory::close() {
    const std::lock_guard lock(mutex);
    closed = true;
    turn.notify_all();
}

std::size_t RequestMemory::inUse() const {
    const std::lock_guard lock(mutex);
    return used;
}

void RequestMemory::giveBack(std::size_t bytes) {
    const std::lock_guard lock(mutex);
    used -= bytes;
    turn.notify_all();
}

}  // namespace tarvel::web_server
