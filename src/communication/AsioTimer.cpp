#include "communication/AsioTimer.h"

#include <chrono>
#include <utility>

namespace tarvel::communication_server {

AsioTimer::AsioTimer(boost::asio::io_context& loop, const std::string& name)
    : name(name), timer(loop), state(std::make_shared<State>()) {}

AsioTimer::AsioTimer(boost::asio::io_context& loop) : AsioTimer(loop, "timer") {}

AsioTimer::~AsioTimer() {
    // Destroying the asio timer queues its wait as aborted; that completion must not call back
    // into whoever owned this timer.
    ++state->generation;
}

void AsioTimer::start(int timeoutMicros, Callback callback) {
    stop();
    state->running = true;
    // The steady clock: a wall-clock step backwards must not stretch a link timer.
    timer.expires_after(std::chrono::microseconds(timeoutMicros));
    timer.async_wait([state = state, mine = state->generation, callback = std::move(callback)](
                         const boost::system::error_code& error) {
        if (mine != state->generation) return;  // restarted or stopped since
        state->running = false;
        callback(error);
    });
}

void AsioTimer::start(int timeoutMicros, std::function<void()> callback) {
    start(timeoutMicros, Callback([callback = std::move(callback)](const boost::system::error_code&) { callback(); }));
}

void AsioTimer::stop() {
    ++state->generation;
    state->running = false;
    // An expiry already queued is not cancelled by this; the generation above disarms it.
    timer.cancel();
}

}  // namespace tarvel::communication_server
