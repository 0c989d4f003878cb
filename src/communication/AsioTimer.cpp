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
    state->callback = nullptr;
    state->plainCallback = nullptr;
}

void AsioTimer::start(int timeoutMicros, Callback callback) {
    stop();
    state->plain = false;
    state->callback = std::move(callback);
    arm(timeoutMicros);
}

void AsioTimer::start(int timeoutMicros, std::function<void()> callback) {
    stop();
    state->plain = true;
    state->plainCallback = std::move(callback);
    arm(timeoutMicros);
}

void AsioTimer::arm(int timeoutMicros) {
    state->running = true;
    // The steady clock: a wall-clock step backwards must not stretch a link timer.
    timer.expires_after(std::chrono::microseconds(timeoutMicros));
    timer.async_wait([state = state, mine = state->generation](const boost::system::error_code& error) {
        if (mine != state->generation) return;  // restarted or stopped since
        state->running = false;
        // Taken out first: the callback may start the timer again, which replaces it.
        if (state->plain) {
            const auto callback = std::move(state->plainCallback);
            callback();
        } else {
            const auto callback = std::move(state->callback);
            callback(error);
        }
    });
}

void AsioTimer::stop() {
    ++state->generation;
    // What the callback holds goes now, as it would with the abandoned wait.
    state->callback = nullptr;
    state->plainCallback = nullptr;
    // Nothing is pending once the callback has been called or the timer stopped.
    if (!state->running) return;
    state->running = false;
    // An expiry already queued is not cancelled by this; the generation above disarms it.
    timer.cancel();
}

}  // namespace tarvel::communication_server
