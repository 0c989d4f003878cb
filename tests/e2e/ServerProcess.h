#pragma once
// The built zefserver run as a user runs it: its own process, its console output (standard
// output and error together) read as it comes, signals sent by process id.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tarvel::test {

class ServerProcess {
public:
    using Clock = std::chrono::steady_clock;

    /// Starts `program` with the arguments and this process's environment with `overrides`.
    ServerProcess(const std::string& program, const std::vector<std::string>& arguments,
                  const std::map<std::string, std::string>& overrides) {
        int ends[2];
        if (pipe(ends) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, ends[0]);
        posix_spawn_file_actions_addclose(&actions, ends[1]);
        // The child starts with default handling of every signal, whatever the test runner set.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t all;
        sigfillset(&all);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

        std::vector<std::string> argv{program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::map<std::string, std::string> environment;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            const auto equals = entry.find('=');
            if (equals != std::string::npos) environment[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
        for (const auto& [name, value] : overrides) environment[name] = value;
        std::vector<std::string> envp;
        for (const auto& [name, value] : environment) envp.push_back(name + "=" + value);

        const auto spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, pointers(argv).data(),
                                         pointers(envp).data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        close(ends[1]);
        if (spawned != 0) {
            close(ends[0]);
            throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(spawned));
        }
        readEnd = ends[0];
        reader = std::thread([this] { readOutput(); });
    }

    ~ServerProcess() {
        if (!status) {
            kill(pid, SIGKILL);
            int ignored = 0;
            waitpid(pid, &ignored, 0);
        }
        if (reader.joinable()) reader.join();
        close(readEnd);
    }

    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    void signal(int number) const { kill(pid, number); }
    /// The process id, for what /proc tells of it.
    pid_t id() const { return pid; }

    /// SIGSTOP, and back once the process has stopped: signals sent now stay pending together
    /// until SIGCONT.
    bool pause() const {
        kill(pid, SIGSTOP);
        int raw = 0;
        return waitpid(pid, &raw, WUNTRACED) == pid && WIFSTOPPED(raw);
    }

    /// Waits until the output holds `text`; false after `timeout`.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return waitForOutput([&](const std::string& all) { return all.find(text) != std::string::npos; }, timeout);
    }

    /// Waits until `seen` is true of the output so far; false after `timeout`, or once the
    /// process has ended without it.
    bool waitForOutput(const std::function<bool(const std::string&)>& seen,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return seen(output) || ended; }) && seen(output);
    }

    /// The port of the server's `nth` "Running on port" line (1: the first pass); 0 when none
    /// came within `timeout`.
    int runningPort(int nth = 1, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const std::string marker = "Running on port ";
        int found = 0;
        waitForOutput(
            [&](const std::string& output) {
                auto at = std::string::npos;
                for (int seen = 0; seen < nth; ++seen) {
                    at = output.find(marker, at == std::string::npos ? 0 : at + 1);
                    if (at == std::string::npos) return false;
                }
                if (output.find('\n', at) == std::string::npos) return false;
                found = std::atoi(output.c_str() + at + marker.size());
                return true;
            },
            timeout);
        return found;
    }

    /// The wait status once the process has ended; nothing after `timeout`.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        {
            std::unique_lock lock(mutex);
            // Its output closes when it ends (it starts no process of its own).
            if (!changed.wait_for(lock, timeout, [&] { return ended; })) return std::nullopt;
        }
        if (!status) {
            int raw = 0;
            waitpid(pid, &raw, 0);
            status = raw;
        }
        return status;
    }

    /// The exit code, or -1 for a process that ended by a signal or did not end in time.
    int exitCode(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto raw = waitForExit(timeout);
        return raw && WIFEXITED(*raw) ? WEXITSTATUS(*raw) : -1;
    }

    std::string text() const {
        std::lock_guard lock(mutex);
        return output;
    }

    /// The output split at line feeds, the last line without one included.
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        const auto all = text();
        std::size_t start = 0;
        while (start < all.size()) {
            auto end = all.find('\n', start);
            if (end == std::string::npos) end = all.size();
            result.push_back(all.substr(start, end - start));
            start = end + 1;
        }
        return result;
    }

private:
    static std::vector<char*> pointers(std::vector<std::string>& texts) {
        std::vector<char*> result;
        for (auto& t : texts) result.push_back(t.data());
        result.push_back(nullptr);
        return result;
    }

    void readOutput() {
        char buffer[4096];
        for (;;) {
            const auto got = read(readEnd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            std::lock_guard lock(mutex);
            if (got <= 0) {
                ended = true;
                changed.notify_all();
                return;
            }
            output.append(buffer, static_cast<std::size_t>(got));
            changed.notify_all();
        }
    }

    pid_t pid = -1;
    int readEnd = -1;
    std::optional<int> status;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::string output;
    bool ended = false;
    std::thread reader;
};

}  // namespace tarvel::test
