#pragma once
// An event loop on a thread of its own, for code that must run on its loop's thread.
// `run` hands a function to the loop and waits, with a generous limit, for its result.

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace tarvel::test {

class LoopThread {
public:
    LoopThread() : thread([this] { loop.run(); }) {}
    ~LoopThread() {
        work.reset();
        loop.stop();
        thread.join();
    }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    boost::asio::io_context& context() { return loop; }

    /// Runs `function` on the loop and gives its result; its exception passes to the caller.
    /// A loop that does not answer in time fails the test instead of hanging it.
    template <typename Function>
    auto run(Function function) -> std::invoke_result_t<Function> {
        // Shared with the loop, so a late run after a time-out touches nothing of ours.
        auto task = std::make_shared<std::packaged_task<std::invoke_result_t<Function>()>>(std::move(function));
        auto result = task->get_future();
        boost::asio::post(loop, [task] { (*task)(); });
        if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            throw std::runtime_error("the event loop did not answer");
        }
        return result.get();
    }

private:
    boost::asio::io_context loop;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(loop);
    std::thread thread;
};

/// Waits, with a generous limit, for a value that a completion on the loop delivers.
template <typename T>
T await(std::future<T>& future) {
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        throw std::runtime_error("no completion came");
    }
    return future.get();
}

}  // namespace tarvel::test
