// A storm of reloads and requests against the built zefserver, beside the build before it
// (ZEF_BENCH_BASELINE) in the same run, one storm each, the build before first (Storm.h): 16
// channels on simulated instruments; for 30 s a "reload" every 0.2-2 s (random, seeded) while 4
// clients ping on new connections (0-5 ms apart), 4 on kept-alive connections (0-20 ms apart),
// 16 "send" and "wait" on their channels, 2 cut requests off (a head or a body, then close) and
// 2 trickle 4 KB uploads (128 bytes every 30 ms). Shown for each build: reloads done, and for
// each kind the requests sent, those answered otherwise than due (errors, refusals) and those
// unanswered: closed or reset without a complete reply, or no reply within 10 s; in all and per
// reload. Then the pings' times, and the server's descriptors, threads and resident memory at the
// start (channels open), half way, at the end and once the idle connection threads have gone.
//
// Usage: storm_bench [zefserver]   (default: the zefserver beside this program's folder; any
//        build of it, a sanitizer build too: the reports in its output are counted)
// Environment: ZEF_BENCH_BASELINE (the build before), ZEF_STORM_SECONDS (default 30),
//              ZEF_STORM_SEED (default 52), ZEF_STORM_CHANNELS (default 16; a client each),
//              ZEF_BENCH_KEEP keeps the servers' folders (logs).
// A run takes about 45 s a build (90 s with the build before).
//
//   make build/release/build.ninja && cmake -S . -B build/release -DZEF_BENCHMARKS=ON
//   cmake --build build/release -j6 --target storm_bench
//   ZEF_BENCH_BASELINE=path/to/the/zefserver/before build/release/bench/storm_bench
//
// A run on 8 shared cores (load average 5-9), Release builds of main (c85b246, "new") and of
// 3395c6a ("before"); a thread left idle lasts 5 s, hence the threads half way:
//   figure                                                           goal                  before                     new
//   reloads done (passes started)                                                              28                      28
//   pings on new connections: sent                                                          36734                   36150
//     unanswered: closed or reset; no reply in 10 s                     0                    0; 0                    0; 0
//     unanswered per reload                                             0                    0.00                    0.00
//     answered otherwise (errors, refusals); connects failed                                 0; 0                    0; 0
//   pings kept alive: sent                                                                  10030                    9894
//     unanswered: closed or reset; no reply in 10 s                     0                    2; 0                    2; 0
//     unanswered per reload                                             0                    0.07                    0.07
//     answered otherwise (errors, refusals); connects failed                                 0; 0                    0; 0
//   waits and sends: sent                                                                    1352                    1343
//     unanswered: closed or reset; no reply in 10 s                     0                    0; 0                    0; 0
//     unanswered per reload                                             0                    0.00                    0.00
//     answered otherwise (errors, refusals); connects failed                 178 (-32022: 178); 0    181 (-32022: 181); 0
//   slow uploads: sent                                                                         84                      84
//     unanswered: closed or reset; no reply in 10 s                     0                   54; 0                   54; 0
//     unanswered per reload                                             0                    1.93                    1.93
//     answered otherwise (errors, refusals); connects failed                                 0; 0                    0; 0
//   reload requests: sent                                                                      28                      28
//     unanswered: closed or reset; no reply in 10 s                     0                    0; 0                    0; 0
//     unanswered per reload                                             0                    0.00                    0.00
//     answered otherwise (errors, refusals); connects failed                                 0; 0                    0; 0
//   all requests but reloads: unanswered; per reload                    0                56; 2.00                56; 2.00
//   kept-alive connections closed idle by the server; per reload        0               110; 3.93               107; 3.82
//   pings on new connections, ms: median; p99; p99.9; max                  0.2; 0.6; 207.9; 223.5  0.2; 0.5; 220.2; 251.8
//   pings kept alive, ms: median; p99; p99.9; max                          0.1; 3.2; 209.6; 223.3  0.1; 5.2; 231.5; 247.1
//   pings that took over 100 ms, %: new connections; kept alive                        0.24; 0.88              0.25; 0.93
//   cut requests sent: heads; bodies                                                   1170; 1170              1170; 1170
//   descriptors: start; half way; end; settled                       flat      124; 148; 124; 124      124; 148; 124; 124
//   threads: start; half way; end; settled                           flat          23; 39; 24; 23          23; 39; 23; 23
//   RSS, MiB: start; half way; end; settled                          flat      7.7; 9.5; 9.8; 9.8    7.7; 9.6; 10.0; 10.0
//   terminate to exit, ms                                         <= 2000                      13                       6
//   sanitizer reports                                                   0                       0                       0

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "Processes.h"
#include "Storm.h"
#include "support/FreshFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvel::bench;

struct Build {
    std::string label;
    fs::path program;
    StormFigures figures;
};

int environmentNumber(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

double percentile(std::vector<double> values, double share) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5))];
}

std::string perReload(long count, int reloads) {
    return reloads > 0 ? fmt::format("{:.2f}", static_cast<double>(count) / reloads) : "-";
}

/// A figure, its goal, and how each build's figures show it.
struct Line {
    std::string figure;
    std::string goal;
    std::function<std::string(const StormFigures&)> of;
};

std::vector<Line> lines() {
    std::vector<Line> all;
    all.push_back({"reloads done (passes started)", "", [](const StormFigures& f) { return std::to_string(f.reloads); }});
    for (int k = 0; k < KINDS; ++k) {
        const auto kind = [k](const StormFigures& f) -> const KindFigures& { return f.kinds[static_cast<std::size_t>(k)]; };
        const std::string name = kKindNames[static_cast<std::size_t>(k)];
        all.push_back({name + ": sent", "", [kind](const StormFigures& f) { return std::to_string(kind(f).sent); }});
        all.push_back({"  unanswered: closed or reset; no reply in 10 s", "0", [kind](const StormFigures& f) {
                           return fmt::format("{}; {}", kind(f).closed, kind(f).hung);
                       }});
        all.push_back({"  unanswered per reload", "0",
                       [kind](const StormFigures& f) { return perReload(kind(f).unanswered(), f.reloads); }});
        all.push_back({"  answered otherwise (errors, refusals); connects failed", "", [kind](const StormFigures& f) {
                           std::string which;
                           for (const auto& [what, n] : kind(f).otherReplies) which += fmt::format("{}{}: {}", which.empty() ? "" : ", ", what, n);
                           return fmt::format("{}{}; {}", kind(f).otherReply, which.empty() ? "" : " (" + which + ")", kind(f).refused);
                       }});
    }
    const auto unanswered = [](const StormFigures& f) {
        long n = 0;
        for (int k = 0; k < RELOAD; ++k) n += f.kinds[static_cast<std::size_t>(k)].unanswered();
        return n;
    };
    all.push_back({"all requests but reloads: unanswered; per reload", "0", [unanswered](const StormFigures& f) {
                       return fmt::format("{}; {}", unanswered(f), perReload(unanswered(f), f.reloads));
                   }});
    all.push_back({"kept-alive connections closed idle by the server; per reload", "0",
                   [](const StormFigures& f) { return fmt::format("{}; {}", f.idleClosed, perReload(f.idleClosed, f.reloads)); }});
    for (const auto k : {NEW_CONNECTION, KEPT_ALIVE}) {
        all.push_back({std::string(kKindNames[k]) + ", ms: median; p99; p99.9; max", "", [k](const StormFigures& f) {
                           const auto& millis = f.kinds[k].millis;
                           return fmt::format("{:.1f}; {:.1f}; {:.1f}; {:.1f}", percentile(millis, 0.5), percentile(millis, 0.99),
                                              percentile(millis, 0.999), percentile(millis, 1));
                       }});
    }
    all.push_back({"pings that took over 100 ms, %: new connections; kept alive", "", [](const StormFigures& f) {
                       const auto share = [](const std::vector<double>& millis) {
                           const auto slow = std::count_if(millis.begin(), millis.end(), [](double m) { return m > 100; });
                           return millis.empty() ? 0.0 : 100.0 * static_cast<double>(slow) / static_cast<double>(millis.size());
                       };
                       return fmt::format("{:.2f}; {:.2f}", share(f.kinds[NEW_CONNECTION].millis), share(f.kinds[KEPT_ALIVE].millis));
                   }});
    all.push_back({"cut requests sent: heads; bodies", "", [](const StormFigures& f) { return fmt::format("{}; {}", f.cutHeads, f.cutBodies); }});
    const auto over = [](std::function<std::string(const Resources&)> show) {
        return [show](const StormFigures& f) {
            std::string text;
            for (const auto& r : f.resources) text += (text.empty() ? "" : "; ") + show(r);
            return text;
        };
    };
    all.push_back({"descriptors: start; half way; end; settled", "flat", over([](const Resources& r) { return std::to_string(r.descriptors); })});
    all.push_back({"threads: start; half way; end; settled", "flat", over([](const Resources& r) { return std::to_string(r.threads); })});
    all.push_back({"RSS, MiB: start; half way; end; settled", "flat", over([](const Resources& r) { return fmt::format("{:.1f}", r.residentMiB); })});
    all.push_back({"terminate to exit, ms", "<= 2000", [](const StormFigures& f) {
                       return f.terminateMillis < 0 ? std::string("> 30000") : fmt::format("{:.0f}", f.terminateMillis);
                   }});
    all.push_back({"sanitizer reports", "0", [](const StormFigures& f) { return std::to_string(f.sanitizerReports); }});
    return all;
}

void printTable(const std::vector<Build>& builds) {
    std::vector<std::vector<std::string>> cells = {{"figure", "goal"}};
    for (const auto& build : builds) cells.front().push_back(build.label);
    for (const auto& line : lines()) {
        cells.push_back({line.figure, line.goal});
        for (const auto& build : builds) cells.back().push_back(line.of(build.figures));
    }
    std::vector<std::size_t> width(cells.front().size(), 0);
    for (const auto& row : cells) {
        for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
    }
    for (const auto& row : cells) {
        std::string text = fmt::format("{:<{}}", row[0], width[0]);
        for (std::size_t i = 1; i < row.size(); ++i) text += fmt::format("  {:>{}}", row[i], width[i]);
        std::puts(text.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const auto here = fs::canonical("/proc/self/exe").parent_path();
    std::vector<Build> builds;
    if (const char* baseline = std::getenv("ZEF_BENCH_BASELINE")) builds.push_back({"before", baseline, {}});
    builds.push_back({"new", argc > 1 ? fs::path(argv[1]) : here.parent_path() / "zefserver", {}});
    StormShape shape;
    shape.seconds = environmentNumber("ZEF_STORM_SECONDS", shape.seconds);
    shape.channels = environmentNumber("ZEF_STORM_CHANNELS", shape.channels);
    shape.seed = static_cast<unsigned>(environmentNumber("ZEF_STORM_SEED", static_cast<int>(shape.seed)));
    const auto work = tarvel::test::freshFolder(fs::temp_directory_path(), "zef-storm-bench-");
    int status = 0;
    std::printf("storm_bench: %d s a build, seed %u; load average %s\n", shape.seconds, shape.seed, loadAverage().c_str());
    for (auto& build : builds) {
        std::printf("  %s: %s\n", build.label.c_str(), build.program.c_str());
        std::fflush(stdout);
        try {
            build.figures = storm(build.program, work / build.label, shape);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "storm_bench: %s: %s\n", build.label.c_str(), e.what());
            status = 1;
        }
    }
    printTable(builds);
    endRun(work);
    return status;
}
