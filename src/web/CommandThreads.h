#pragma once
// The threads that run the web server's commands, off the event loop: a thread exists only for
// a command at work, and one that finds no next command within a short idle ends, so that the
// process holds about as many threads as there are commands at work beside its loops. Once the
// server stops (join), a thread ends as soon as it has nothing to do: the stop waits for the
// commands, never for the idle.
//
// Any thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace tarvel::web_server {

class CommandThreads {
public:
    /// How long a thread with nothing to do waits for the next command before it ends.
    static constexpr std::chrono::milliseconds kIdle{50};

    /// `idle` other than kIdle is for tests.
    explicit CommandThreads(std::chrono::milliseconds idle = kIdle) : idleLimit(idle) {}
    /// Waits for every command and thread.
    ~CommandThreads();
    CommandThreads(const CommandThreads&) = delete;
    CommandThreads& operator=(const CommandThreads&) = delete;

    /// Runs `job` on a thread that waits for one, or on a new one; false when the system gives
    /// no thread (the job is not run). What the job throws ends nothing but the job.
    bool run(std::function<void()> job);
    /// Waits until every job has run and every thread has ended; the threads that wait for a
    /// next job end at once, and from then on every thread ends when it has nothing to do.
    void join();
    /// Threads at the moment.
    std::size_t count() const;

private:
    struct Worker {
        std::thread thread;
        bool ended = false;
    };
    void work(Worker& self);
    /// Joins the threads that have ended; under the lock, the joins outside it.
    std::list<Worker> takeEnded();

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable quiet;
    std::deque<std::function<void()>> jobs;
    std::list<Worker> workers;
    std::size_t idle = 0;
    const std::chrono::milliseconds idleLimit;
    /// join() has been called.
    bool joining = false;
};

}  // namespace tarvel::web_server
