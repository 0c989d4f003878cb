/*
 * Waiters queue as pointers to conditions on their own stacks; only the front may take a place,
 * and each change wakes the next waiter.
 */
#include "base/TurnQueue.h"

#include <algorithm>

namespace tarvel::zef_server {

bool TurnQueue::lockUnless(const std::function<bool()>& giveUp) {
    std::unique_lock lock(mutex);
    Waiter self;
    queue.push_back(&self);
    while (working >= places || queue.front() != &self) {
        if (giveUp && giveUp()) {
            // The leaver may have been the front, so the new front is woken.
            queue.erase(std::find(queue.begin(), queue.end(), &self));
            wakeNext();
            return false;
        }
        self.turn.wait(lock);
    }
    queue.pop_front();
    ++working;
    // With more than one place, the next waiter may also fit now, so it is woken in turn.
    wakeNext();
    return true;
}

void TurnQueue::unlock() {
    const std::lock_guard lock(mutex);
    --working;
    wakeNext();
}

void TurnQueue::recheck() {
    const std::lock_guard lock(mutex);
    for (auto* waiter : queue) waiter->turn.notify_one();
}

std::size_t TurnQueue::waiting() const {
    const std::lock_guard lock(mutex);
    return queue.size();
}

void TurnQueue::wakeNext() {
    if (working < places && !queue.empty()) queue.front()->turn.notify_one();
}

}  // namespace tarvel::zef_server
