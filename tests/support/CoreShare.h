#pragma once
// How much of a core the machine gives a thread while a test times something: a thread that
// keeps busy measures the share of a core it got (its own CPU time over the time that passed).
// On a machine left to the tests it is close to 1; beside a load of N times the cores, about
// 1/N. A time limit that a loaded machine could not keep is then reported as that, in the
// test's own words, rather than as a fault.

#include <atomic>
#include <chrono>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace tarvel::test {

class CoreShare {
public:
    CoreShare() : thread([this] { run(); }) {}
    ~CoreShare() { stop(); }
    CoreShare(const CoreShare&) = delete;
    CoreShare& operator=(const CoreShare&) = delete;

    /// Ends the measurement (once) and returns the share of a core the thread got, 0 to 1.
    double stop() {
        if (thread.joinable()) {
            running = false;
            thread.join();
        }
        return share;
    }

private:
    static double cpuSeconds() {
#ifdef _WIN32
        FILETIME created, exited, kernel, user;
        ::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user);
        const auto ticks = [](const FILETIME& t) { return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
        return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
#else
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
#endif
    }

    void run() {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = cpuSeconds();
        while (running) {
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        share = wall > 0 ? (cpuSeconds() - cpuStart) / wall : 1.0;
    }

    std::atomic<bool> running{true};
    double share = 1.0;
    std::thread thread;
};

}  // namespace tarvel::test
