/*
 * Keeps every count of the budget under one mutex. resize, takeReply, giveBack and close change
 * the counts, and serveQueue hands freed room to the front of the queue. Callbacks are gathered in
 * a Grants list while the lock is held and called only after it is released, so a callback that
 * resizes or drops a share does not lock the non-recursive mutex twice. A Share reaches its budget
 * through its owner pointer; its holder records what it holds and what it waits for.
 */
#include "web/RequestMemory.h"

#include <algorithm>
#include <utility>

namespace tarvel::web_server {

struct RequestMemory::Share::Holder {
    std::size_t bytes = 0;
    std::size_t wanted = 0;  ///< while it waits
    std::size_t toCome = 0;  ///< while it waits
    bool waiting = false;
    bool reply = false;
    Granted granted;
};

// Moving empties the source's pointers, so its destructor gives nothing back.
RequestMemory::Share::Share(Share&& other) noexcept
    : owner(std::move(other.owner)), holder(std::move(other.holder)) {}

RequestMemory::Share& RequestMemory::Share::operator=(Share&& other) noexcept {
    if (this != &other) {
        // The share's own holding goes back before it takes the other's.
        if (owner) owner->giveBack(holder);
        owner = std::move(other.owner);
        holder = std::move(other.holder);
    }
    return *this;
}

RequestMemory::Share::~Share() {
    if (owner) owner->giveBack(holder);
}

std::size_t RequestMemory::Share::bytes() const {
    if (!owner) return 0;
    const std::lock_guard lock(owner->mutex);
    return holder->bytes;
}

RequestMemory::RequestMemory(std::size_t budget, std::size_t large) : budget(budget), large(large) {}

// When nothing is used, any size fits, which is how a share larger than the budget gets room. min
// keeps the subtraction from wrapping once a forced grant has pushed used past the budget: with
// budget 100 and used 120, only 0 fits.
bool RequestMemory::fits(std::size_t bytes) const { return used == 0 || bytes <= budget - std::min(used, budget); }

void RequestMemory::resize(Share& share, std::size_t bytes, std::size_t toCome, Granted granted) {
    Grants grants;
    Granted replaced;  // let go outside the lock: it may hold what gives room back when it goes
    {
        const std::lock_guard lock(mutex);
        if (!share.owner) {
            share.owner = shared_from_this();
            share.holder = std::make_shared<Share::Holder>();
        }
        const auto& holder = share.holder;
        // A wait already under way is dropped, and its callback is released unrun, outside the
        // lock.
        replaced = forget(holder);
        // A share that shrinks or stays the same is granted at once, even after close.
        if (bytes <= holder->bytes) {
            used -= holder->bytes - bytes;
            holder->bytes = bytes;
            grants.emplace_back(std::move(granted), true);
        } else if (closed) {
            grants.emplace_back(std::move(granted), false);
        } else {
            holder->wanted = bytes;
            holder->toCome = toCome;
            holder->waiting = true;
            holder->granted = std::move(granted);
            waitingBytes += holder->bytes;
            // One that holds room already goes before the new ones: it gives it back once done.
            const auto place = holder->bytes == 0
                                   ? queue.end()
                                   : std::find_if(queue.begin(), queue.end(), [](const HolderPtr& h) { return h->bytes == 0; });
            // A share that holds room goes before the first one holding none. With [A holding 10,
            // B holding 0], a new C holding 5 goes between them; a share holding nothing goes
            // last.
            queue.insert(place, holder);
        }
        // May grant this same share at once, when it heads the queue and fits.
        serveQueue(grants);
    }
    call(grants);
}

bool RequestMemory::takeReply(Share& share, std::size_t bytes) {
    const std::lock_guard lock(mutex);
    // A later reply may not push the replies' total past half the budget, but the first one may.
    // With budget 100, a first reply of 70 is taken if it fits; one of 10 after it is refused,
    // because 80 exceeds 50.
    if (share.owner || !fits(bytes) || (replies != 0 && replies + bytes > budget / 2)) return false;
    share.owner = shared_from_this();
    share.holder = std::make_shared<Share::Holder>();
    share.holder->bytes = bytes;
    share.holder->reply = true;
    used += bytes;
    replies += bytes;
    return true;
}

void RequestMemory::close() {
    Grants grants;
    {
        const std::lock_guard lock(mutex);
        closed = true;
        for (const auto& holder : queue) {
            holder->waiting = false;
            waitingBytes -= holder->bytes;
            grants.emplace_back(std::exchange(holder->granted, nullptr), false);
        }
        queue.clear();
    }
    call(grants);
}

std::size_t RequestMemory::inUse() const {
    const std::lock_guard lock(mutex);
    return used;
}

std::size_t RequestMemory::waiting() const {
    const std::lock_guard lock(mutex);
    return queue.size();
}

void RequestMemory::serveQueue(Grants& grants) {
    while (!queue.empty()) {
        // Only the front is tried, and only for its growth, so a small share waits behind a larger
        // one ahead of it.
        if (fits(queue.front()->wanted - queue.front()->bytes)) {
            const auto next = queue.front();
            queue.pop_front();
            grant(next, grants);
        } else if (used != 0 && used == waitingBytes) {
            // Every holder waits for more: none would give anything back.
            const auto soonest = std::min_element(
                queue.begin(), queue.end(), [](const HolderPtr& a, const HolderPtr& b) { return a->toCome < b->toCome; });
            const auto next = *soonest;
            queue.erase(soonest);
            grant(next, grants);
        } else {
            break;
        }
    }
}

void RequestMemory::grant(const HolderPtr& holder, Grants& grants) {
    // waitingBytes drops by the old holding before bytes takes the new size.
    waitingBytes -= holder->bytes;
    used += holder->wanted - holder->bytes;
    holder->bytes = holder->wanted;
    holder->waiting = false;
    grants.emplace_back(std::exchange(holder->granted, nullptr), true);
}

RequestMemory::Granted RequestMemory::forget(const HolderPtr& holder) {
    if (!holder->waiting) return nullptr;
    queue.erase(std::find(queue.begin(), queue.end(), holder));
    waitingBytes -= holder->bytes;
    holder->waiting = false;
    return std::exchange(holder->granted, nullptr);
}

void RequestMemory::giveBack(const HolderPtr& holder) {
    Grants grants;
    Granted forgotten;
    {
        const std::lock_guard lock(mutex);
        forgotten = forget(holder);
        // Whatever the share held goes back, and the freed room is offered to the queue at once.
        used -= holder->bytes;
        if (holder->reply) replies -= holder->bytes;
        holder->bytes = 0;
        serveQueue(grants);
    }
    call(grants);
}

void RequestMemory::call(Grants& grants) {
    for (auto& [granted, given] : grants) {
        if (granted) granted(given);
    }
}

}  // namespace tarvel::web_server
