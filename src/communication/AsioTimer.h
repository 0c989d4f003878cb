#pragma once
// A one-shot timer on an event loop, in microseconds. Restarting and stopping are cheap and
// frequent (the HART link timing re-arms on every byte), so a completion that was already on
// its way when the timer was restarted or stopped must do nothing: each start and stop opens a
// new generation, and a completion calls back only if it belongs to the current one.

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace tarvel::communication_server {

/// Call it only on the thread of its loop, where the callbacks run too.
class AsioTimer {
public:
    /// Gets the wait's error code: none when the time elapsed.
    using Callback = std::function<void(const boost::system::error_code&)>;

    AsioTimer(boost::asio::io_context& loop, const std::string& name);
    /// The same, named "timer".
    explicit AsioTimer(boost::asio::io_context& loop);
    /// A pending wait is abandoned: its completion, if it still runs, does nothing.
    virtual ~AsioTimer();

    AsioTimer(const AsioTimer&) = delete;
    AsioTimer& operator=(const AsioTimer&) = delete;

    /// Arms the timer for `timeoutMicros` (0 or less: the next turn of the loop), replacing the
    /// pending wait. The callback runs once unless the timer is started or stopped first; an
    /// empty one throws std::bad_function_call on the loop.
    void start(int timeoutMicros, Callback callback);
    /// The same for a callback that does not look at the error code.
    void start(int timeoutMicros, std::function<void()> callback);
    /// Disarms the timer; a pending or already queued expiry calls nothing.
    void stop();
    /// True from start until the callback is called or the timer is stopped.
    bool isRunning() const { return state->running; }

    const std::string& getName() const { return name; }

private:
    /// Shared with the pending completions, which may run after the timer is gone.
    struct State {
        unsigned generation = 0;  // wraps harmlessly: only equality is tested
        bool running = false;
    };

    const std::string name;
    boost::asio::steady_timer timer;
    std::shared_ptr<State> state;
};

}  // namespace tarvel::communication_server
