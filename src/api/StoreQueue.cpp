/*
 * Runs each caller's work in a TurnQueue turn; waiters give up with SERVER_NOT_READY once the
 * state is stopping, and every state change has them ask again.
 */
#include "api/StoreQueue.h"

#include <mutex>
#include <system_error>
#include <utility>

#include "base/ZefServerError.h"

namespace tarvel::command_manager {

StoreQueue::StoreQueue(std::shared_ptr<zef_server::ZefServerStateBase> state, std::size_t places)
    : state(std::move(state)), turns(places), stateWatch(this->state->onChange([this] { turns.recheck(); })) {}

std::string StoreQueue::run(const std::function<std::string()>& work) {
    if (!turns.lockUnless([this] { return zef_server::isStopping(state->get()); })) {
        throw std::system_error(zef_server::make_error_code(zef_server::ZefServerError::SERVER_NOT_READY));
    }
    // The place is already held, so the guard only frees it, whether work returns or throws.
    const std::lock_guard turn(turns, std::adopt_lock);
    return work();
}

}  // namespace tarvel::command_manager
