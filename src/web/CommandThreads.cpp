/*
 * Runs jobs from a shared queue on threads made on demand. run queues a job and wakes an idle
 * thread or starts one; each thread takes jobs until it idles past idleLimit, or finds none once
 * joining, then marks itself ended. Ended threads are taken out under the mutex and joined outside
 * it, by the next run or by join.
 */
#include "web/CommandThreads.h"

#include <exception>
#include <system_error>
#include <utility>

#include "base/Loggers.h"

namespace tarvel::web_server {

CommandThreads::~CommandThreads() { join(); }

bool CommandThreads::run(std::function<void()> job) {
    std::list<Worker> ended;
    {
        std::unique_lock lock(mutex);
        ended = takeEnded();
        jobs.push_back(std::move(job));
        // Enough threads already wait to take every queued job, so one is woken rather than a new
        // one made.
        if (jobs.size() <= idle) {
            wake.notify_one();
        } else {
            // Workers live in a std::list so the reference the new thread captures stays valid as
            // others are added or spliced out.
            Worker& worker = workers.emplace_back();
            try {
                // Under the lock: the new thread waits for it before it looks at its worker.
                worker.thread = std::thread([this, &worker] { work(worker); });
            } catch (const std::system_error& e) {
                zef_server::loggers::webServer()->error("Command thread error: {}", e.what());
                // Thread creation failed: the empty worker and the job just queued are removed, so
                // the job never runs.
                workers.pop_back();
                jobs.pop_back();
                return false;
            }
        }
    }
    // Joined outside the lock: an ended thread still releases the mutex as it leaves work, so
    // joining under it could deadlock.
    for (auto& worker : ended) worker.thread.join();
    return true;
}

void CommandThreads::work(Worker& self) {
    std::unique_lock lock(mutex);
    for (;;) {
        if (jobs.empty()) {
            ++idle;
            (void)wake.wait_for(lock, idleLimit, [this] { return !jobs.empty() || joining; });
            --idle;
            // Still no job after the wait: the idle time ran out or join was called, so the thread
            // ends.
            if (jobs.empty()) break;
        }
        auto job = std::move(jobs.front());
        jobs.pop_front();
        lock.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            zef_server::loggers::webServer()->error("Command error: {}", e.what());
        } catch (...) {
            zef_server::loggers::webServer()->error("Command error: unknown exception");
        }
        job = nullptr;  // what the job held goes before the next one
        lock.lock();
    }
    self.ended = true;
    quiet.notify_all();
}

std::list<CommandThreads::Worker> CommandThreads::takeEnded() {
    std::list<Worker> ended;
    for (auto it = workers.begin(); it != workers.end();) {
        const auto current = it++;
        if (current->ended) ended.splice(ended.end(), workers, current);
    }
    return ended;
}

void CommandThreads::join() {
    std::unique_lock lock(mutex);
    joining = true;
    wake.notify_all();
    for (;;) {
        auto ended = takeEnded();
        if (!ended.empty()) {
            lock.unlock();
            for (auto& worker : ended) worker.thread.join();
            lock.lock();
            continue;
        }
        if (workers.empty()) return;
        // Each ending thread notifies quiet, waking this loop to join it, until no worker is left.
        quiet.wait(lock);
    }
}

std::size_t CommandThreads::count() const {
    const std::lock_guard lock(mutex);
    std::size_t running = 0;
    for (const auto& worker : workers) running += worker.ended ? 0 : 1;
    return running;
}

}  // namespace tarvel::web_server
