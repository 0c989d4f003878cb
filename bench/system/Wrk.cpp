/*
 * Finds wrk, installing it with apt-get when it is missing, and runs it against a server as a
 * WrkLoad describes. runWrk builds the command line, wraps it in taskset when cores are given and
 * writes a Lua script for a POST body. It then waits for wrk to finish and parses its text report
 * line by line into a WrkFigures, returning nothing unless a Requests/sec line was seen.
 */
#include "Wrk.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "e2e/ServerProcess.h"

namespace tarvel::bench {

namespace fs = std::filesystem;

namespace {

const fs::path kProgram = "/usr/bin/wrk";

int run(const std::vector<std::string>& command) {
    test::ServerProcess process(command.front(), {command.begin() + 1, command.end()}, {{"DEBIAN_FRONTEND", "noninteractive"}});
    // The install is given up to ten minutes.
    return process.exitCode(std::chrono::minutes(10));
}

/// "1.23ms", "456.00us", "2.01s" as milliseconds.
double millisOf(const std::string& text) {
    const double value = std::atof(text.c_str());
    // The two-letter units are tested before the single 's' because "ms" also ends in 's':
    // "456.00us" → 0.456, "2.01s" → 2010, "1.5m" → 90000.
    if (text.size() > 2 && text.compare(text.size() - 2, 2, "us") == 0) return value / 1000;
    if (text.size() > 2 && text.compare(text.size() - 2, 2, "ms") == 0) return value;
    if (!text.empty() && text.back() == 's') return value * 1000;
    if (!text.empty() && text.back() == 'm') return value * 60000;
    return value;
}

/// The number after `label` on the line that holds it; 0 when there is none.
long numberAfter(const std::string& line, const std::string& label) {
    const auto at = line.find(label);
    // atol reads the digits that follow, e.g. "read " in "connect 0, read 3, write 0" gives 3.
    return at == std::string::npos ? 0 : std::atol(line.c_str() + at + label.size());
}

}  // namespace

std::optional<fs::path> wrkProgram() {
    if (fs::exists(kProgram)) return kProgram;
    std::printf("installing wrk with apt-get for the request rates\n");
    std::fflush(stdout);
    std::vector<std::string> install{"/usr/bin/apt-get", "install", "-y", "-qq", "--no-install-recommends", "wrk"};
    // Non-root users need sudo to install.
    if (::geteuid() != 0) install.insert(install.begin(), "/usr/bin/sudo");
    if (run(install) == 0 && fs::exists(kProgram)) return kProgram;
    return std::nullopt;
}

std::optional<WrkFigures> runWrk(const fs::path& wrk, const WrkLoad& load, const fs::path& work) {
    std::vector<std::string> arguments;
    std::string program = wrk.string();
    if (!load.cores.empty()) {
        // taskset becomes the program and wrk its argument, giving "taskset -c <cores> wrk …".
        arguments = {"-c", load.cores, program};
        program = "/usr/bin/taskset";
    }
    // Threads are capped at the connection count, e.g. 2 connections → 2 threads, 100 → 4.
    const int threads = std::min(load.connections, 4);
    arguments.insert(arguments.end(), {"-t", std::to_string(threads), "-c", std::to_string(load.connections), "-d",
                                       std::to_string(load.seconds) + "s", "--latency", "--timeout", "10s"});
    if (load.newConnections) arguments.insert(arguments.end(), {"-H", "Connection: close"});
    if (load.method == "POST") {
        fs::create_directories(work);
        const auto script = work / "post.lua";
        // Lua's long brackets take the body as it is.
        std::ofstream(script) << fmt::format(
            "wrk.method = \"POST\"\nwrk.body = [==[{}]==]\nwrk.headers[\"Content-Type\"] = \"application/json\"\n", load.body);
        arguments.insert(arguments.end(), {"-s", script.string()});
    }
    arguments.push_back(fmt::format("http://127.0.0.1:{}{}", load.port, load.path));
    test::ServerProcess process(program, arguments, {});
    // Allows a minute beyond the load's duration before treating the run as failed.
    if (process.exitCode(std::chrono::seconds(load.seconds + 60)) != 0) return std::nullopt;
    WrkFigures figures;
    bool reported = false;
    std::istringstream report(process.text());
    for (std::string line; std::getline(report, line);) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "Requests/sec:") {
            words >> figures.perSecond;
            reported = true;
        } else if (first == "99%") {
            std::string value;
            words >> value;
            figures.p99Millis = millisOf(value);
        } else if (line.find("requests in") != std::string::npos) {
            // The summary line begins with the count, e.g. "12345 requests in 4.00s".
            figures.requests = std::atol(first.c_str());
        } else if (first == "Socket") {
            figures.errors += numberAfter(line, "connect ") + numberAfter(line, "read ") + numberAfter(line, "write ") +
                              numberAfter(line, "timeout ");
        } else if (line.find("Non-2xx or 3xx responses:") != std::string::npos) {
            // Error responses are added to the socket errors in the same total.
            figures.errors += numberAfter(line, "responses:");
        }
    }
    if (!reported) return std::nullopt;
    return figures;
}

}  // namespace tarvel::bench
