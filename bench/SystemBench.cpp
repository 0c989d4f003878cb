// Whole-system figures of the built zefserver, each beside its baseline from the same run, printed
// as one table. The machine is shared and noisy: compare the ratios, not the absolute figures.
//
//   ping          JSON-RPC "ping" requests a second on connections that each carry one request,
//                 from 1 and from 16 client threads; the baseline is bare_http_server (cpp-httplib
//                 with the same settings answering the same bytes without dispatch). Runs of the
//                 two alternate, and the median of the rounds is shown.
//   start         time from spawning the process until its port accepts a connection
//   rss           resident memory once it has started and answered a request
//
// Usage: system_bench [zefserver] [bare_http_server]   (default: beside this program)
// Environment: ZEF_BENCH_SECONDS (each load run, default 3), ZEF_BENCH_ROUNDS (default 3),
//              ZEF_BENCH_STARTS (default 10).

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "e2e/ServerProcess.h"
#include "support/RawConnection.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tarvel::test::RawConnection;
using tarvel::test::ServerProcess;

// The request body; ping judges a reply only by whether it ends with kPong.
const std::string kPingBody = R"({"jsonrpc":"2.0","method":"ping","id":1})";
const std::string kPong = R"({"id":1,"jsonrpc":"2.0","result":{"value":"pong"}})";

// Missing, zero, negative or non-numeric values give fallback, e.g. ZEF_BENCH_ROUNDS=0 runs the
// default.
int environmentNumber(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

// Takes a copy so sorting leaves the caller's vector as it was. An even count averages the middle
// two, so {1, 3, 5, 7} gives 4; an empty one gives 0.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

/// VmRSS of the process in KiB.
long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // atol skips the spaces after "VmRSS:" and stops at " kB", so "VmRSS:    5120 kB" gives
        // 5120. The result is -1 when no such line is read, for instance when the status file
        // cannot be opened.
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

/// One of the two servers, started in a folder of its own.
class Server {
public:
    // For zefserver the folder is deleted and laid out afresh. The bare server gets no arguments
    // and runs with its own defaults.
    Server(const fs::path& program, bool zefserver, const fs::path& folder) {
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        if (zefserver) {
            fs::remove_all(folder);
            fs::create_directories(folder / "Html");
            arguments = {"-tarvelFolder=" + (folder / "data").string(), "-execFolder=" + folder.string(),
                         "-zefAppFolder=" + (folder / "Html").string(), "-tcpPort=0"};
            environment["ProgramData"] = (folder / "ProgramData").string();
        }
        // Timing begins before the spawn, so startToListening includes process creation, start-up
        // and the first successful connection.
        started = Clock::now();
        process = std::make_unique<ServerProcess>(program.string(), arguments, environment);
        const std::string marker = "Running on port ";
        process->waitForOutput([&](const std::string& output) {
            const auto at = output.find(marker);
            // The number counts only once a newline follows it, so a partial read such as "Running
            // on port 43" of a longer port is not taken.
            if (at == std::string::npos || output.find('\n', at) == std::string::npos) return false;
            port = std::atoi(output.c_str() + at + marker.size());
            return true;
        });
        // port stays 0 if the marker never appeared with its newline, and is 0 or less if the text
        // after it is not a positive number.
        if (port <= 0) throw std::runtime_error(program.string() + " did not start: " + process->text());
        // Retries connections without pause until one succeeds, giving up 30 s after the spawn.
        while (!RawConnection(port).connected()) {
            if (Clock::now() - started > std::chrono::seconds(30)) throw std::runtime_error("no connection");
        }
        listening = Clock::now();
    }

    std::chrono::microseconds startToListening() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(listening - started);
    }
    int port = 0;
    pid_t pid() const { return process->id(); }

private:
    Clock::time_point started;
    Clock::time_point listening;
    std::unique_ptr<ServerProcess> process;
};

/// One "ping" on a connection of its own; whether the reply carried the pong.
bool ping(int port) {
    RawConnection connection(port);
    if (!connection.connected()) return false;
    const auto request = fmt::format(
        "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
        port, kPingBody.size(), kPingBody);
    if (!connection.send(request)) return false;
    const auto reply = connection.receiveAll();
    // Success means the reply's last bytes are exactly kPong, whatever the status line and
    // headers; a reply shorter than kPong fails.
    return reply.size() >= kPong.size() && reply.compare(reply.size() - kPong.size(), kPong.size(), kPong) == 0;
}

struct Rate {
    double perSecond = 0;
    long failures = 0;
};

/// Pings from `threads` threads for `seconds`.
Rate pingRate(int port, int threads, int seconds) {
    std::atomic<bool> running{true};
    std::atomic<long> answered{0};
    std::atomic<long> failed{0};
    std::vector<std::thread> clients;
    const auto start = Clock::now();
    for (int i = 0; i < threads; ++i) {
        // Each thread picks a counter with the ternary and increments that one; failed pings are
        // counted but left out of the rate.
        clients.emplace_back([&] {
            while (running) (ping(port) ? answered : failed)++;
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    running = false;
    for (auto& client : clients) client.join();
    // Elapsed runs until after the joins, so it covers the pings the threads finish after running
    // turns false and is slightly more than seconds.
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    return {static_cast<double>(answered) / elapsed.count(), failed};
}

struct Row {
    std::string figure;
    std::string goal;
    std::string baseline;
    std::string measured;
    std::string ratio;
};

void printTable(const std::vector<Row>& rows) {
    const std::vector<std::string> header = {"figure", "goal", "baseline", "zefserver", "zef/base"};
    // Each column is as wide as its widest cell or header; the first is left-aligned, the rest
    // right-aligned after two spaces.
    std::vector<std::size_t> width(header.size());
    const auto cells = [](const Row& r) { return std::vector<std::string>{r.figure, r.goal, r.baseline, r.measured, r.ratio}; };
    for (std::size_t i = 0; i < header.size(); ++i) width[i] = header[i].size();
    for (const auto& row : rows) {
        const auto c = cells(row);
        for (std::size_t i = 0; i < c.size(); ++i) width[i] = std::max(width[i], c[i].size());
    }
    const auto print = [&](const std::vector<std::string>& c) {
        std::string line;
        for (std::size_t i = 0; i < c.size(); ++i) line += fmt::format(i == 0 ? "{:<{}}" : "  {:>{}}", c[i], width[i]);
        std::puts(line.c_str());
    };
    print(header);
    for (const auto& row : rows) print(cells(row));
}

std::string loadAverage() {
    // /proc/loadavg begins with the 1, 5 and 15 minute load averages, and these first three fields
    // are returned.
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
    // The defaults resolve against the real location of this executable: zefserver one folder up,
    // bare_http_server beside it.
    const auto here = fs::canonical("/proc/self/exe").parent_path();
    const fs::path zefserver = argc > 1 ? fs::path(argv[1]) : here.parent_path() / "zefserver";
    const fs::path bare = argc > 2 ? fs::path(argv[2]) : here / "bare_http_server";
    const int seconds = environmentNumber("ZEF_BENCH_SECONDS", 3);
    const int rounds = environmentNumber("ZEF_BENCH_ROUNDS", 3);
    const int starts = environmentNumber("ZEF_BENCH_STARTS", 10);
    // The process id in the folder name keeps runs going at the same time apart.
    const auto work = fs::temp_directory_path() / ("zef-system-bench-" + std::to_string(::getpid()));
    std::vector<Row> rows;

    try {
        std::printf("system_bench: %s against %s; load average %s\n", zefserver.c_str(), bare.c_str(),
                    loadAverage().c_str());

        // Start-up and memory at rest, alternating the two.
        std::vector<double> startZef, startBare, rssZef, rssBare;
        for (int i = 0; i < starts; ++i) {
            {
                Server server(bare, false, work / "bare");
                startBare.push_back(server.startToListening().count() / 1000.0);
                // A ping comes first so memory is read after the server has answered a request;
                // its result is not checked.
                ping(server.port);
                rssBare.push_back(residentKiB(server.pid()) / 1024.0);
            }
            {
                Server server(zefserver, true, work / "zef");
                startZef.push_back(server.startToListening().count() / 1000.0);
                ping(server.port);
                rssZef.push_back(residentKiB(server.pid()) / 1024.0);
            }
        }

        // Throughput: both servers up, runs alternating.
        Server bareServer(bare, false, work / "bare");
        // These two stay up through all throughput rounds. They reuse the folders of the start-up
        // runs, and the zef constructor clears its folder again.
        Server zefServer(zefserver, true, work / "zef");
        for (const int threads : {1, 16}) {
            std::vector<double> zef, base;
            long failures = 0;
            for (int round = 0; round < rounds; ++round) {
                // Bare then zef in each round so both see similar load; the median over the rounds
                // damps a single noisy run.
                const auto b = pingRate(bareServer.port, threads, seconds);
                const auto z = pingRate(zefServer.port, threads, seconds);
                base.push_back(b.perSecond);
                zef.push_back(z.perSecond);
                failures += b.failures + z.failures;
            }
            const auto z = median(zef);
            const auto b = median(base);
            // The last column is zefserver over baseline: for the rates higher is better, for
            // start-up and memory lower is better.
            rows.push_back({fmt::format("ping requests/s, {} client thread{}", threads, threads > 1 ? "s" : ""),
                            ">= 0.9x", fmt::format("{:.0f}", b), fmt::format("{:.0f}", z), fmt::format("{:.2f}", z / b)});
            // Failures of both servers over all rounds are appended to the figure.
            if (failures > 0) rows.back().figure += fmt::format(" ({} failed)", failures);
        }
        rows.push_back({"start to listening, ms (median)", "<= 100", fmt::format("{:.1f}", median(startBare)),
                        fmt::format("{:.1f}", median(startZef)), fmt::format("{:.2f}", median(startZef) / median(startBare))});
        rows.push_back({"RSS at rest, MiB (median)", "<= 15", fmt::format("{:.1f}", median(rssBare)),
                        fmt::format("{:.1f}", median(rssZef)), fmt::format("{:.2f}", median(rssZef) / median(rssBare))});
        // Read from the two long-lived processes after all throughput rounds; this row has no goal
        // or ratio.
        rows.push_back({"RSS after the ping runs, MiB", "", fmt::format("{:.1f}", residentKiB(bareServer.pid()) / 1024.0),
                        fmt::format("{:.1f}", residentKiB(zefServer.pid()) / 1024.0), ""});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "system_bench: %s\n", e.what());
        std::error_code ignored;
        // The work folder is removed on failure too, and any error from the removal is ignored.
        fs::remove_all(work, ignored);
        return 1;
    }
    printTable(rows);
    std::printf("load average after: %s\n", loadAverage().c_str());
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return 0;
}
