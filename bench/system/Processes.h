#pragma once
// The two servers of the whole-system benchmark as processes: started in a folder of their own,
// reached on the port they print, and looked at through /proc.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/ServerProcess.h"
#include "support/RawConnection.h"
#include "support/RemoveTree.h"

namespace tarvel::bench {

using Clock = std::chrono::steady_clock;

/// VmRSS of the process in MiB.
inline double residentMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    }
    return -1;
}

/// VmHWM of the process in MiB: the most it has been resident since it started.
inline double peakResidentMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    }
    return -1;
}

/// The threads the process has now.
inline int threadsOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    }
    return -1;
}

/// User and system CPU time the process has used so far, in seconds.
inline double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which may hold blanks: state is field 3, utime 14, stime 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int number = 3; fields >> field && number <= 15; ++number) {
        if (number >= 14) ticks += std::atof(field.c_str());
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

/// CPU time of the calling thread, in seconds.
inline double threadCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// The threads of the process that run at a real-time policy (SCHED_FIFO or SCHED_RR).
inline int realTimeThreads(pid_t pid) {
    int count = 0;
    const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // Fields after the command name: state is field 3, policy field 41.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        for (int number = 3; fields >> field; ++number) {
            if (number == 41) {
                count += field == "1" || field == "2" ? 1 : 0;
                break;
            }
        }
    }
    return count;
}

/// Milliseconds between the last lines of a log file that hold `from` and `to`, by their time
/// stamps ("[I][2026-01-31 12:34:56.789012] ..."); nothing when either is missing.
inline std::optional<double> loggedMillisBetween(const std::filesystem::path& log, const std::string& from,
                                                 const std::string& to) {
    std::optional<double> fromSecond;
    std::optional<double> toSecond;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        const auto open = line.find('[', line.find(']'));
        if (open == std::string::npos || line.size() < open + 27) continue;
        // "HH:MM:SS.ffffff" after the date: the second of the day.
        const auto clock = line.substr(open + 12, 15);
        const double second = std::atof(clock.substr(0, 2).c_str()) * 3600 + std::atof(clock.substr(3, 2).c_str()) * 60 +
                              std::atof(clock.substr(6).c_str());
        if (line.find(from) != std::string::npos) fromSecond = second;
        if (line.find(to) != std::string::npos) toSecond = second;
    }
    if (!fromSecond || !toSecond) return std::nullopt;
    double millis = (*toSecond - *fromSecond) * 1000;
    if (millis < 0) millis += 24 * 3600 * 1000.0;  // past midnight
    return millis;
}

inline std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

/// The end of a benchmark's run: the load average after it, and its folder removed unless
/// ZEF_BENCH_KEEP is set (the servers' logs are kept there).
inline void endRun(const std::filesystem::path& work) {
    std::printf("load average after: %s\n", loadAverage().c_str());
    if (std::getenv("ZEF_BENCH_KEEP") != nullptr) return;
    try {
        test::removeTree(work);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "left behind: %s\n", e.what());
    }
}

/// One of the two servers, started in a folder of its own; ready once its port accepts.
class Server {
public:
    /// zefserver gets its data, app and log folders under `folder` and a port the system
    /// chooses; `arguments` come on top. A `launcher` (a program and its arguments) runs the
    /// program in its place, e.g. with fewer rights; it must exec the program under its own pid.
    Server(const std::filesystem::path& program, bool zefserver, const std::filesystem::path& folder,
           std::vector<std::string> arguments = {}, const std::vector<std::string>& launcher = {}) {
        std::map<std::string, std::string> environment;
        if (zefserver) {
            std::filesystem::remove_all(folder);
            std::filesystem::create_directories(folder / "Html");
            arguments.insert(arguments.begin(), {"-tarvelFolder=" + (folder / "data").string(),
                                                 "-execFolder=" + folder.string(),
                                                 "-zefAppFolder=" + (folder / "Html").string(), "-tcpPort=0"});
            environment["ProgramData"] = (folder / "ProgramData").string();
        }
        std::string startedProgram = program.string();
        if (!launcher.empty()) {
            arguments.insert(arguments.begin(), program.string());
            arguments.insert(arguments.begin(), launcher.begin() + 1, launcher.end());
            startedProgram = launcher.front();
        }
        started = Clock::now();
        process = std::make_unique<test::ServerProcess>(startedProgram, arguments, environment);
        const std::string marker = "Running on port ";
        process->waitForOutput([&](const std::string& output) {
            const auto at = output.find(marker);
            if (at == std::string::npos || output.find('\n', at) == std::string::npos) return false;
            port = std::atoi(output.c_str() + at + marker.size());
            return true;
        });
        if (port <= 0) throw std::runtime_error(program.string() + " did not start: " + process->text());
        while (!test::RawConnection(port).connected()) {
            if (Clock::now() - started > std::chrono::seconds(30)) throw std::runtime_error("no connection");
        }
        listening = Clock::now();
    }

    std::chrono::microseconds startToListening() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(listening - started);
    }
    pid_t pid() const { return process->id(); }
    test::ServerProcess& processOf() { return *process; }

    int port = 0;

private:
    Clock::time_point started;
    Clock::time_point listening;
    std::unique_ptr<test::ServerProcess> process;
};

}  // namespace tarvel::bench
