#include "web/RequestMemory.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace tarvel::web_server {

RequestMemory::Share::Share(Share&& other) noexcept : owner(std::exchange(other.owner, nullptr)), holder(other.holder) {}

RequestMemory::Share& RequestMemory::Share::operator=(Share&& other) noexcept {
    if (this != &other) {
        if (owner != nullptr) owner->giveBack(holder);
        owner = std::exchange(other.owner, nullptr);
        holder = other.holder;
    }
    return *this;
}

RequestMemory::Share::~Share() {
    if (owner != nullptr) owner->giveBack(holder);
}

// Only the share's own thread changes its size.
std::size_t RequestMemory::Share::bytes() const { return owner != nullptr ? holder->bytes : 0; }

bool RequestMemory::Share::resize(std::size_t bytes, std::optional<std::chrono::milliseconds> wait) {
    if (owner == nullptr) return false;
    std::unique_lock lock(owner->mutex);
    if (bytes <= holder->bytes) {
        owner->used -= holder->bytes - bytes;
        holder->bytes = bytes;
        owner->turn.notify_all();
        return true;
    }
    holder->growing = true;
    const bool grown =
        owner->wait(lock, bytes - holder->bytes, true, holder->transfer, wait.value_or(owner->longestWait));
    holder->growing = false;
    if (grown) holder->bytes = bytes;
    return grown;
}

RequestMemory::RequestMemory(std::size_t budget, std::size_t large, std::chrono::milliseconds longestWait,
                             std::chrono::milliseconds yieldAfter, std::chrono::milliseconds slowTransfer)
    : budget(budget), large(large), longestWait(longestWait), yieldAfter(yieldAfter), slowTransfer(slowTransfer) {}

bool RequestMemory::fits(std::size_t bytes) const { return used == 0 || bytes <= budget - std::min(used, budget); }

bool RequestMemory::wait(std::unique_lock<std::mutex>& lock, std::size_t bytes, bool growing, Transfer* transfer,
                         std::chrono::milliseconds longest) {
    const Ticket ticket{nextTicket++, growing};
    // A share that grows goes before the new ones: it holds room already, which it gives back
    // once done.
    const auto place = growing ? std::find_if(queue.begin(), queue.end(), [](const Ticket& t) { return !t.growing; })
                               : queue.end();
    queue.insert(place, ticket);
    const auto start = Clock::now();
    const auto deadline = start + longest;
    auto nextYield = start + yieldAfter;
    bool given = false;
    for (;;) {
        if (closed || (transfer != nullptr && transfer->yield)) break;
        if (queue.front().number == ticket.number) {
            const bool everyHolderGrows = std::all_of(holders.begin(), holders.end(), [](const Share::Holder& h) { return h.growing; });
            if (fits(bytes) || (growing && everyHolderGrows)) {
                given = true;
                break;
            }
        }
        const auto now = Clock::now();
        if (now >= deadline) break;
        if (now >= nextYield) {
            askSlowestToYield(now);
            nextYield = now + yieldAfter;
        }
        (void)turn.wait_until(lock, std::min(deadline, nextYield));
    }
    queue.erase(std::find_if(queue.begin(), queue.end(), [&](const Ticket& t) { return t.number == ticket.number; }));
    turn.notify_all();  // the next in line may fit now, or be first now
    if (given) used += bytes;
    return given;
}

void RequestMemory::askSlowestToYield(Clock::time_point now) {
    Transfer* slowest = nullptr;
    double longest = std::chrono::duration<double>(slowTransfer).count();
    for (const auto& holder : holders) {
        auto* transfer = holder.transfer;
        const std::chrono::duration<double> elapsed = now - holder.since;
        // Its pace is known only after a while.
        if (transfer == nullptr || transfer->yield || elapsed < yieldAfter) continue;
        const auto moved = transfer->moved.load();
        const auto total = transfer->total.load();
        if (moved >= total) continue;
        const double pace = static_cast<double>(moved) / elapsed.count();
        const auto lastMove = transfer->lastMove.load();
        const bool stalled = lastMove != 0 && now - Clock::time_point(Clock::duration(lastMove)) >= 5 * yieldAfter;
        const double seconds = pace > 0 && !stalled ? static_cast<double>(total - moved) / pace
                                                    : std::numeric_limits<double>::infinity();
        if (seconds > longest) {
            longest = seconds;
            slowest = transfer;
        }
    }
    if (slowest != nullptr) slowest->yield = true;
}

std::optional<RequestMemory::Share> RequestMemory::take(std::size_t bytes, Transfer* transfer,
                                                        std::optional<std::chrono::milliseconds> wait) {
    std::unique_lock lock(mutex);
    if (!this->wait(lock, bytes, false, transfer, wait.value_or(longestWait))) return std::nullopt;
    return Share(this, holders.insert(holders.end(), Share::Holder{bytes, transfer, Clock::now()}));
}

std::optional<RequestMemory::Share> RequestMemory::tryTake(std::size_t bytes, Transfer* transfer) {
    const std::lock_guard lock(mutex);
    // One small beside the budget may go past those waiting when it fits: it is made already,
    // and what it takes for a moment is not what keeps them waiting.
    if ((!queue.empty() && bytes > budget / 16) || !fits(bytes)) return std::nullopt;
    used += bytes;
    return Share(this, holders.insert(holders.end(), Share::Holder{bytes, transfer, Clock::now()}));
}

void RequestMemory::makeWay() {
    const std::lock_guard lock(mutex);
    askSlowestToYield(Clock::now());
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

void RequestMemory::giveBack(std::list<Share::Holder>::iterator holder) {
    const std::lock_guard lock(mutex);
    used -= holder->bytes;
    holders.erase(holder);
    turn.notify_all();
}

}  // namespace tarvel::web_server
