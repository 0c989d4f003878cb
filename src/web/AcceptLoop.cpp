#include "web/AcceptLoop.h"

#include <utility>

namespace tarvel::web_server {

AcceptLoop::AcceptLoop(std::function<bool()> serving, std::function<void()> stop, ConnectionPool& pool)
    : serving(std::move(serving)), stop(std::move(stop)), pool(pool) {}

void AcceptLoop::enqueue(std::function<void()> admit) {
    checkStop();
    admit();
    pool.tend();
}

void AcceptLoop::shutdown() {
    // Also when the listener failed on its own, with the stop condition still true.
    if (!stopped) {
        stopped = true;
        stop();
    }
    pool.join();
}

void AcceptLoop::on_idle() {
    checkStop();
    pool.tend();
}

void AcceptLoop::checkStop() {
    if (stopped || serving()) return;
    stopped = true;
    stop();
}

}  // namespace tarvel::web_server
