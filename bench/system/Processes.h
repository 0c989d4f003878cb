#pragma once
// The two servers of the whole-system benchmark as processes: started in a folder of their own,
// reached on the port they print, and looked at through /proc.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/ServerProcess.h"
#include "support/RawConnection.h"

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

inline std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

/// One of the two servers, started in a folder of its own; ready once its port accepts.
class Server {
public:
    /// zefserver gets its data, app and log folders under `folder` and a port the system
    /// chooses; `arguments` come on top.
    Server(const std::filesystem::path& program, bool zefserver, const std::filesystem::path& folder,
           std::vector<std::string> arguments = {}) {
        std::map<std::string, std::string> environment;
        if (zefserver) {
            std::filesystem::remove_all(folder);
            std::filesystem::create_directories(folder / "Html");
            arguments.insert(arguments.begin(), {"-tarvelFolder=" + (folder / "data").string(),
                                                 "-execFolder=" + folder.string(),
                                                 "-zefAppFolder=" + (folder / "Html").string(), "-tcpPort=0"});
            environment["ProgramData"] = (folder / "ProgramData").string();
        }
        started = Clock::now();
        process = std::make_unique<test::ServerProcess>(program.string(), arguments, environment);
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
