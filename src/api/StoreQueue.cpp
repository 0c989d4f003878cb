#include "api/StoreQueue.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/ZefServerError.h"

namespace tarvel::command_manager {

StoreQueue::StoreQueue(std::shared_ptr<zef_server::ZefServerStateBase> state, std::size_t places)
    : state(std::move(state)), places(places) {}

std::string StoreQueue::run(const std::function<std::string()>& work) {
    {
        std::unique_lock lock(mutex);
        Waiter self;
        queue.push_back(&self);
        while (working >= places || queue.front() != &self) {
            if (zef_server::isStopping(state->get())) {
                queue.erase(std::find(queue.begin(), queue.end(), &self));
                wakeNext();
                throw std::system_error(zef_server::make_error_code(zef_server::ZefServerError::SERVER_NOT_READY));
            }
            (void)self.turn.wait_for(lock, kStateLook);
        }
        queue.pop_front();
        ++working;
        wakeNext();
    }
    struct Done {
        StoreQueue& queue;
        ~Done() {
            const std::lock_guard lock(queue.mutex);
            --queue.working;
            queue.wakeNext();
        }
    } done{*this};
    return work();
}

std::size_t StoreQueue::waiting() const {
    const std::lock_guard lock(mutex);
    return queue.size();
}

void StoreQueue::wakeNext() {
    if (working < places && !queue.empty()) queue.front()->turn.notify_one();
}

}  // namespace tarvel::command_manager
