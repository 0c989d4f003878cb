/*
 * Measures request rates of several builds with wrk and prints them as one table. placements()
 * lists where the server and wrk run and which loads each placement gets, trimmed by environment
 * variables. For each round, placement and build, rateTable starts a target, runs every load
 * against it, and records wrk's figures with the target's minor page faults per request. After all
 * rounds it prints each build's median run per load, and the median per-round ratio of the build
 * labelled "new" to each other build.
 */
#include "RateTable.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "HttpClient.h"
#include "Wrk.h"

namespace tarvel::bench {

namespace fs = std::filesystem;

namespace {

// One benchmark load. Its name() is the key for goals, recorded runs and the ZEF_BENCH_LOADS
// filter, so all of them follow any change to its wording.
struct Load {
    bool ping = false;  ///< else GET of a file of `fileBytes`
    bool newConnections = false;
    int connections = 1;
    std::size_t fileBytes = kSmallSize;

    // The path starts with '/', which rateTable strips before asking the target to provide the
    // file. Every size but kSmallSize gets its own name: 100'000 bytes gives "/file-100000.bin".
    std::string fileName() const { return fileBytes == kSmallSize ? kSmallFile : fmt::format("/file-{}.bin", fileBytes); }
    // Sizes from 1'000'000 bytes up read in MB and smaller ones in KB, both by integer division.
    // {false, false, 16, 100'000} gives "GET 100 KB, kept alive, 16 connections".
    std::string name() const {
        const auto what = ping ? std::string("ping")
                               : fileBytes >= 1'000'000 ? fmt::format("GET {} MB", fileBytes / 1'000'000)
                                                         : fmt::format("GET {} KB", fileBytes / 1'000);
        return fmt::format("{}, {}, {} connection{}", what, newConnections ? "a connection each" : "kept alive",
                           connections, connections > 1 ? "s" : "");
    }
};

/// Where the servers and wrk run.
struct Placement {
    std::string name;
    // taskset core lists, handed to startTarget and to wrk.
    std::string serverCores;
    std::string clientCores;
    std::vector<Load> loads;
    std::map<std::string, std::string> goals;  ///< by load name
};

struct Run {
    WrkFigures figures;
    // The target's minor faults during the run divided by wrk's request count. It is 0 when wrk
    // failed or counted no requests.
    double faultsPerRequest = 0;
};

/// Minor page faults of the process so far (/proc/<pid>/stat field 10).
long minorFaults(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Field 10 of stat is minflt. An unreadable or malformed stat file gives 0.
    if (text.rfind(')') == std::string::npos) return 0;
    // Fields after the command name, which may hold blanks: state is field 3.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int number = 3; fields >> field; ++number) {
        if (number == 10) return std::atol(field.c_str());
    }
    return 0;
}

// Sums over every process the target reports, so with nginx the workers' faults count too.
long minorFaults(const Target& target) {
    long sum = 0;
    for (const pid_t pid : target.processes()) sum += minorFaults(pid);
    return sum;
}

/// Cores `from` to `to` (inclusive) as taskset writes them.
std::string coreRange(unsigned from, unsigned to) { return from == to ? std::to_string(from) : fmt::format("{}-{}", from, to); }

std::vector<Placement> placements() {
    // At least 2 even when hardware_concurrency reports 0. With 8 cores the server defaults to
    // "0-3" and wrk to "4-7"; with 2 cores, to "0" and "1".
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    const unsigned half = cores / 2;
    const char* serverCores = std::getenv("ZEF_BENCH_SERVER_CORES");
    const char* clientCores = std::getenv("ZEF_BENCH_CLIENT_CORES");
    const std::string server = serverCores != nullptr ? serverCores : coreRange(0, half - 1);
    const std::string client = clientCores != nullptr ? clientCores : coreRange(half, cores - 1);
    // The wide placement crosses ping or file, kept-alive or fresh connections, and 1, 16 or 256
    // connections: 12 loads.
    Placement wide{fmt::format("server on cores {}, wrk on {}", server, client), server, client, {}, {}};
    for (const bool ping : {true, false}) {
        for (const bool fresh : {false, true}) {
            for (const int connections : {1, 16, 256}) wide.loads.push_back({ping, fresh, connections});
        }
    }
    wide.goals[Load{false, false, 16}.name()] = ">= bare";
    wide.goals[Load{false, false, 256}.name()] = ">= bare";
    // Two cores: the first two of the server's.
    const std::string two = serverCores != nullptr ? server : (half >= 2 ? "0,1" : "0");
    Placement narrow{fmt::format("server on cores {}, wrk on {}", two, client), two, client, {}, {}};
    // For ping and for the small file: fresh connections at 1 and at 16, each with a goal, then
    // kept-alive at 16 without one.
    for (const bool ping : {true, false}) {
        for (const int connections : {1, 16}) {
            narrow.loads.push_back({ping, true, connections});
            narrow.goals[narrow.loads.back().name()] = ">= before, >= 0.9 bare";
        }
        narrow.loads.push_back({ping, false, 16});
    }
    // Files beside nginx, which sends them from the kernel (sendfile): a small one at many
    // connections, one of many segments, and one far beyond the sockets' buffers.
    const auto file = [&](std::size_t bytes, bool fresh, int connections, const char* goal) {
        narrow.loads.push_back({false, fresh, connections, bytes});
        narrow.goals[narrow.loads.back().name()] = goal;
    };
    file(kSmallSize, false, 256, ">= 0.9 nginx");
    file(100'000, false, 16, ">= 1.0 nginx, <= 0.5 faults");
    file(100'000, true, 256, ">= 0.9 nginx");
    file(50'000'000, false, 4, ">= 1.0 nginx");
    file(50'000'000, true, 4, ">= 1.0 nginx");
    // Only the loads named (ZEF_BENCH_LOADS: parts of their names, between '|'), where asked.
    if (const char* only = std::getenv("ZEF_BENCH_LOADS")) {
        std::vector<std::string> words;
        std::stringstream list(only);
        for (std::string word; std::getline(list, word, '|');) words.push_back(word);
        for (auto* placement : {&wide, &narrow}) {
            auto& loads = placement->loads;
            loads.erase(std::remove_if(loads.begin(), loads.end(),
                                       [&](const Load& load) {
                                           return std::none_of(words.begin(), words.end(), [&](const std::string& word) {
                                               return load.name().find(word) != std::string::npos;
                                           });
                                       }),
                        loads.end());
        }
    }
    std::vector<Placement> all;
    // Placements left without loads are dropped, so the table lists only placements that ran.
    for (auto* placement : {&wide, &narrow}) {
        if (!placement->loads.empty()) all.push_back(std::move(*placement));
    }
    return all;
}

// The median of the rounds' own ratios: a round's builds ran one after the other, so a load that
// comes and goes on the machine weighs less than in a ratio of medians.
std::string roundRatio(const std::vector<Run>& a, const std::vector<Run>& b) {
    std::vector<double> ratios;
    // Run i of `a` is paired with run i of `b`, which is the same round because rateTable appends
    // one run per round. Rounds where b's rate is 0 are skipped.
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (b[i].figures.perSecond > 0) ratios.push_back(a[i].figures.perSecond / b[i].figures.perSecond);
    }
    if (ratios.empty()) return "-";
    std::sort(ratios.begin(), ratios.end());
    // The upper middle for an even count: the ratios 0.9, 1.1, 1.2 and 1.3 give "1.20".
    return fmt::format("{:.2f}", ratios[ratios.size() / 2]);
}

/// The cores of a taskset list ("0,1", "0-3").
int coreCount(const std::string& cores) {
    int count = 0;
    std::stringstream list(cores);
    for (std::string part; std::getline(list, part, ',');) {
        const auto dash = part.find('-');
        // A part "a-b" counts b - a + 1 cores and any other part counts one: "0-3,6" gives 5. An
        // empty list still counts as 1.
        count += dash == std::string::npos ? 1 : std::atoi(part.c_str() + dash + 1) - std::atoi(part.c_str()) + 1;
    }
    return std::max(count, 1);
}

}  // namespace

void rateTable(const std::vector<Build>& builds, const fs::path& work, const fs::path& wrk, int rounds, int seconds) {
    const auto all = placements();
    // By placement, load name, build label: the runs.
    std::map<std::string, std::map<std::string, std::map<std::string, std::vector<Run>>>> runs;
    // Rounds are the outer loop, so each round measures every build once, one after the other;
    // roundRatio relies on this when it pairs runs by round.
    for (int round = 0; round < rounds; ++round) {
        for (const auto& placement : all) {
            for (const auto& build : builds) {
                // nginx as it is set up to serve files fast: a worker a core of its own, no access log.
                const auto target = startTarget(build, work, placement.serverCores,
                                                NginxSettings{coreCount(placement.serverCores), false});
                // One target serves all of the placement's loads in turn. Each file is added just
                // before the load that reads it.
                for (const auto& load : placement.loads) {
                    if (!load.ping) target->provideFile(load.fileName().substr(1), load.fileBytes);
                    WrkLoad wrkLoad;
                    wrkLoad.port = target->port();
                    if (load.ping) {
                        wrkLoad.method = "POST";
                        wrkLoad.path = "/rpc";
                        wrkLoad.body = kPingBody;
                    } else {
                        wrkLoad.path = load.fileName();
                    }
                    wrkLoad.connections = load.connections;
                    wrkLoad.newConnections = load.newConnections;
                    wrkLoad.seconds = seconds;
                    wrkLoad.cores = placement.clientCores;
                    // Faults are read just before and just after wrk, so the difference covers
                    // this load only.
                    const long faultsBefore = minorFaults(*target);
                    const auto figures = runWrk(wrk, wrkLoad, work / "wrk");
                    const long faults = minorFaults(*target) - faultsBefore;
                    Run run;
                    // When runWrk gives nothing, a Run of zeros is still recorded. That round then
                    // shows a rate of 0 and keeps its place in the round order.
                    if (figures) {
                        run.figures = *figures;
                        run.faultsPerRequest = figures->requests > 0 ? static_cast<double>(faults) / static_cast<double>(figures->requests) : 0;
                    }
                    runs[placement.name][load.name()][build.label].push_back(run);
                }
            }
            std::printf("rate table: round %d of %d, %s done\n", round + 1, rounds, placement.name.c_str());
            std::fflush(stdout);
        }
    }

    const auto labelOf = [&](auto&& isIt) -> std::string {
        for (const auto& build : builds) {
            if (isIt(build)) return build.label;
        }
        return "";
    };
    // Empty when no build is labelled "new". Every build then lands in `others`, and the ratio
    // columns show "-" because no runs are stored under an empty label.
    const auto newLabel = labelOf([](const Build& b) { return b.label == "new"; });
    // The new build beside each of the others.
    std::vector<std::string> others;
    for (const auto& build : builds) {
        if (build.label != newLabel) others.push_back(build.label);
    }

    std::vector<std::vector<std::string>> lines;
    std::vector<std::string> header{"requests/s (p99 ms) [minor faults per request]", "goal"};
    for (const auto& build : builds) header.push_back(build.label);
    for (const auto& other : others) header.push_back("new/" + other);
    for (const auto& placement : all) {
        lines.push_back({placement.name});
        for (const auto& load : placement.loads) {
            const auto name = load.name();
            // Loads without a goal get an empty goal cell.
            std::vector<std::string> line{"  " + name, placement.goals.count(name) != 0 ? placement.goals.at(name) : ""};
            for (const auto& build : builds) {
                // A copy, because sorting must not reorder the stored runs that roundRatio pairs
                // by round.
                auto list = runs[placement.name][name][build.label];
                if (list.empty()) {
                    line.push_back("-");
                    continue;
                }
                std::sort(list.begin(), list.end(), [](const Run& a, const Run& b) { return a.figures.perSecond < b.figures.perSecond; });
                // The median run by rate (the upper middle for an even count) gives both the rate
                // and its p99. The fault figure is the median of all runs' faults, taken
                // separately.
                const auto& middle = list[list.size() / 2];
                std::vector<double> faults;
                for (const auto& run : list) faults.push_back(run.faultsPerRequest);
                std::sort(faults.begin(), faults.end());
                auto value = fmt::format("{:.0f} ({:.1f})", middle.figures.perSecond, middle.figures.p99Millis);
                if (!load.ping) value += fmt::format(" [{:.2f}]", faults[faults.size() / 2]);
                // The error count is shown only for that median run.
                if (middle.figures.errors > 0) value += fmt::format(" {} errors", middle.figures.errors);
                line.push_back(value);
            }
            // operator[] creates an empty list for a missing build, and roundRatio turns that into
            // "-".
            auto& byBuild = runs[placement.name][name];
            for (const auto& other : others) line.push_back(roundRatio(byBuild[newLabel], byBuild[other]));
            lines.push_back(line);
        }
    }
    // Column widths come from the header and the rows. Placement title lines have a single cell
    // and are printed as they are, outside the columns.
    std::vector<std::size_t> width(header.size(), 0);
    for (std::size_t i = 0; i < header.size(); ++i) width[i] = header[i].size();
    for (const auto& line : lines) {
        if (line.size() == 1) continue;
        for (std::size_t i = 0; i < line.size(); ++i) width[i] = std::max(width[i], line[i].size());
    }
    std::puts("");
    const auto print = [&](const std::vector<std::string>& line) {
        std::string text;
        // The first column is left-aligned; the others are right-aligned after two spaces.
        for (std::size_t i = 0; i < line.size(); ++i) text += fmt::format(i == 0 ? "{:<{}}" : "  {:>{}}", line[i], width[i]);
        std::puts(text.c_str());
    };
    print(header);
    for (const auto& line : lines) {
        if (line.size() == 1) {
            std::puts(line.front().c_str());
        } else {
            print(line);
        }
    }
    std::printf("(%d rounds of %d s, the median round; nginx answers \"ping\" through a proxy of its own)\n", rounds, seconds);
    std::fflush(stdout);
}

}  // namespace tarvel::bench
