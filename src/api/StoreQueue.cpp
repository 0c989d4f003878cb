#include "api/StoreQueue.h"

#include <system_error>
#include <utility>

#include "server/ZefServerError.h"

namespace tarvel::command_manager {

StoreQueue::StoreQueue(std::shared_ptr<zef_server::ZefServerStateBase> state) : state(std::move(state)) {}

std::string StoreQueue::run(const std::function<std::string()>& work) {
    {
        std::unique_lock lock(mutex);
        while (busy) {
            if (zef_server::isStopping(state->get())) {
                throw std::system_error(zef_server::make_error_code(zef_server::ZefServerError::SERVER_NOT_READY));
            }
            (void)turn.wait_for(lock, kStateLook);
        }
        busy = true;
    }
    struct Done {
        StoreQueue& queue;
        ~Done() {
            {
                const std::lock_guard lock(queue.mutex);
                queue.busy = false;
            }
            queue.turn.notify_one();
        }
    } done{*this};
    return work();
}

}  // namespace tarvel::command_manager
