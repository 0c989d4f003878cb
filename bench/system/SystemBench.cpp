// Whole-system figures of the built zefserver, each beside its baseline from the same run, printed
// as one table. The machine is shared and noisy: compare the ratios, not the absolute figures.
//
//   ping     JSON-RPC "ping" requests a second on connections that each carry one request, from
//            1 and from 16 client threads; the baseline is bare_http_server (cpp-httplib with the
//            same settings answering the same bytes without dispatch). Runs of the two
//            alternate; the median of the rounds is shown.
//   start    time from spawning the process until its port accepts a connection
//   rss      resident memory once it has started and answered a request
//   idle     with 1, 16 and 64 channels open and nothing asked: CPU time over 10 s in percent of
//            one core; the baseline is as many bare event loops waiting RT1 and the hold time in
//            turn, as an idle channel does. Resident memory with the 64 open.
//   send     "send" of command 0 on 1, 16 and 64 HART channels at once, back to back, to simulated
//            instruments that answer as soon as a real one could: time from request to reply
//            beyond the floor the HART timers set (SendLoad.h), median and 99th percentile; the
//            baseline is the same waits on bare timers. The rate of 64 channels against the rate
//            of one, each channel's rate taken over its own window.
//   stop     time from "terminate" until the process has ended, with the 64 channels open, and the
//            part of it after the web server has returned (the release of the components, the
//            channels among them), from the server's own log
//   signals  time from SIGTERM and from SIGINT until the process has ended, with 64 channels
//            open, beside the same from "terminate" (SignalStops.h); median and maximum of
//            ZEF_BENCH_ROUNDS starts each
//   slow     with 1,500 clients that each trickle a request head, a line every 3 s: threads,
//            resident memory, clients held, and the time from "terminate" to its reply and from
//            the reply to the end of the process; the baseline is ZEF_BENCH_BASELINE (a zefserver
//            built before, e.g. from main) or else bare_http_server (threads and memory only)
//   body     peak resident memory for one 62 MiB request of small values ("params":[0,0,...]),
//            and resident memory after it; the baseline is ZEF_BENCH_BASELINE
//   The channel figures come twice: as the server runs, and once more without the right to the
//   real-time priority its channel threads ask for (run through setpriv without CAP_SYS_NICE).
//
// Usage: system_bench [zefserver] [bare_http_server]   (default: beside this program)
// Environment: ZEF_BENCH_SECONDS (each ping run, default 3), ZEF_BENCH_ROUNDS (default 3),
//              ZEF_BENCH_STARTS (default 10), ZEF_BENCH_SENDS (per channel, default 50);
//              ZEF_BENCH_SLOW_CLIENTS (default 1500); ZEF_BENCH_BASELINE (see slow and body);
//              ZEF_BENCH_ONLY=start|ping|channels|signals|slow|body runs one part; ZEF_BENCH_KEEP keeps the
//              servers' folders (logs) under the temporary folder.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "PingLoad.h"
#include "Processes.h"
#include "support/FreshFolder.h"
#include "support/RemoveTree.h"
#include "SendLoad.h"
#include "SignalStops.h"
#include "SlowClients.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvel::bench;

int environmentNumber(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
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
    const auto cells = [](const Row& r) { return std::vector<std::string>{r.figure, r.goal, r.baseline, r.measured, r.ratio}; };
    std::vector<std::size_t> width(header.size());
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

std::string ratio(double measured, double baseline) { return baseline > 0 ? fmt::format("{:.2f}", measured / baseline) : ""; }

void startAndRest(const fs::path& zefserver, const fs::path& bare, const fs::path& work, int starts, std::vector<Row>& rows) {
    std::vector<double> startZef, startBare, rssZef, rssBare;
    for (int i = 0; i < starts; ++i) {
        {
            Server server(bare, false, work / "bare");
            startBare.push_back(server.startToListening().count() / 1000.0);
            ping(server.port);
            rssBare.push_back(residentMiB(server.pid()));
        }
        {
            Server server(zefserver, true, work / "zef");
            startZef.push_back(server.startToListening().count() / 1000.0);
            ping(server.port);
            rssZef.push_back(residentMiB(server.pid()));
        }
    }
    rows.push_back({"start to listening, ms (median)", "<= 100", fmt::format("{:.1f}", median(startBare)),
                    fmt::format("{:.1f}", median(startZef)), ratio(median(startZef), median(startBare))});
    rows.push_back({"RSS at rest, MiB (median)", "<= 15", fmt::format("{:.1f}", median(rssBare)),
                    fmt::format("{:.1f}", median(rssZef)), ratio(median(rssZef), median(rssBare))});
}

void pings(const fs::path& zefserver, const fs::path& bare, const fs::path& work, int rounds, int seconds,
           std::vector<Row>& rows) {
    Server bareServer(bare, false, work / "bare");
    Server zefServer(zefserver, true, work / "zef");
    for (const int threads : {1, 16}) {
        std::vector<double> zef, base;
        long failures = 0;
        for (int round = 0; round < rounds; ++round) {
            const auto b = pingRate(bareServer.port, threads, seconds);
            const auto z = pingRate(zefServer.port, threads, seconds);
            base.push_back(b.perSecond);
            zef.push_back(z.perSecond);
            failures += b.failures + z.failures;
        }
        rows.push_back({fmt::format("ping requests/s, {} client thread{}", threads, threads > 1 ? "s" : ""), ">= 0.9x",
                        fmt::format("{:.0f}", median(base)), fmt::format("{:.0f}", median(zef)),
                        ratio(median(zef), median(base))});
        if (failures > 0) rows.back().figure += fmt::format(" ({} failed)", failures);
    }
}

/// Runs a program without the right to raise a thread to a real-time policy (Linux, as root or
/// not): its channel threads stay ordinary threads.
const std::vector<std::string> kWithoutRealTime = {"/usr/bin/setpriv", "--inh-caps=-sys_nice",
                                                   "--bounding-set=-sys_nice", "--"};

/// The CPU time of the process over `span` once it has settled, in percent of one core.
double idleCpuPercent(pid_t pid, std::chrono::seconds span) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double before = cpuSeconds(pid);
    std::this_thread::sleep_for(span);
    return 100.0 * (cpuSeconds(pid) - before) / static_cast<double>(span.count());
}

void channels(const fs::path& zefserver, const fs::path& work, int sends, std::vector<Row>& rows) {
    constexpr int kChannels = 64;
    const int counts[] = {1, 16, kChannels};
    const auto span = std::chrono::seconds(10);
    Modems modems(kChannels);

    // The baselines, once for both servers below.
    std::map<int, double> bareIdle;
    std::map<int, SendFigures> bareSends;
    for (const int count : counts) {
        bareIdle[count] = idleTimerLoopsCpuPercent(count, span);
        bareSends[count] = bareTimerWaitsOnLoops(count, sends);
    }

    // The same server twice: as it runs, and without the right to the real-time priority that
    // its channel threads ask for.
    const struct {
        const char* label;
        std::vector<std::string> launcher;
    } variants[] = {{"", {}}, {", no real-time priority", kWithoutRealTime}};
    for (const auto& variant : variants) {
        Server server(zefserver, true, work / "zef-channels", {}, variant.launcher);
        const double restMiB = residentMiB(server.pid());
        int open = 0;
        for (const int count : counts) {
            openChannels(server.port, modems, open, count);
            open = count;
            const double cpuPercent = idleCpuPercent(server.pid(), span);
            rows.push_back({fmt::format("CPU idle with {} open channel{}{}, % of a core", count, count > 1 ? "s" : "",
                                        variant.label),
                            count == kChannels ? "<= 5" : "", fmt::format("{:.2f}", bareIdle[count]),
                            fmt::format("{:.2f}", cpuPercent), ratio(cpuPercent, bareIdle[count])});
        }
        rows.back().figure += " (baseline: bare timer loops, RT1 and hold)";
        const double openMiB = residentMiB(server.pid());
        rows.push_back({fmt::format("channel threads at real-time priority{}", variant.label), "", "",
                        std::to_string(realTimeThreads(server.pid())), ""});

        double rateOfOne = 0;
        for (const int count : counts) {
            const auto& base = bareSends[count];
            const auto zef = sendBackToBack(server.port, count, sends);
            const auto what = fmt::format("send beyond the HART floor, us, {} channel{}{}", count, count > 1 ? "s" : "",
                                          variant.label);
            const auto failed = zef.failures > 0 ? fmt::format(" ({} failed)", zef.failures) : "";
            rows.push_back({what + ", median" + failed, "<= 1000", fmt::format("{:.0f}", percentile(base.overheadMicros, 0.5)),
                            fmt::format("{:.0f}", percentile(zef.overheadMicros, 0.5)), ""});
            rows.push_back({what + ", p99", "<= 5000", fmt::format("{:.0f}", percentile(base.overheadMicros, 0.99)),
                            fmt::format("{:.0f}", percentile(zef.overheadMicros, 0.99)), ""});
            if (count == 1) rateOfOne = zef.requestsPerSecond;
            if (count == kChannels) {
                rows.push_back({fmt::format("send rate of 64 channels / rate of 1{}", variant.label), ">= 64x",
                                fmt::format("{:.2f}/s", rateOfOne), fmt::format("{:.2f}/s", zef.requestsPerSecond),
                                fmt::format("{:.1f}x", zef.requestsPerSecond / rateOfOne)});
            }
        }
        rows.push_back({fmt::format("RSS with 64 open channels, MiB{}", variant.label), "<= 30", fmt::format("{:.1f}", restMiB),
                        fmt::format("{:.1f}", openMiB), ratio(openMiB, restMiB)});
        rows.back().figure += " (baseline: no channel)";

        const auto terminateSent = Clock::now();
        tarvel::test::postRpc(server.port, R"({"jsonrpc":"2.0","method":"terminate","id":1})");
        server.processOf().waitForExit(std::chrono::seconds(30));
        const auto stopMillis = std::chrono::duration<double, std::milli>(Clock::now() - terminateSent).count();
        rows.push_back({fmt::format("terminate to exit with 64 open channels, ms{}", variant.label), "<= 2000", "",
                        fmt::format("{:.0f}", stopMillis), ""});
        // The part after the web server has returned: the components (and the channels) released.
        const auto released = loggedMillisBetween(work / "zef-channels" / "data" / "Log" / "ZefServer.log",
                                                  "Has been terminated by the user", "] Stopped");
        rows.push_back({fmt::format("  of which the components' release, ms{}", variant.label), "", "",
                        released ? fmt::format("{:.1f}", *released) : "?", ""});
    }
}

std::string figure(double value, const char* format = "{:.0f}") {
    return value < 0 ? "-" : fmt::format(fmt::runtime(format), value);
}

void signalStops(const fs::path& zefserver, const fs::path& work, int rounds, std::vector<Row>& rows) {
    const auto stops = stopTimes(zefserver, work, rounds);
    const auto& terminate = stops.front();
    for (const auto& stop : stops) {
        rows.push_back({stop.way + " to exit with 64 open channels, ms (median; max)", stop.way == "terminate" ? "" : "<= 300",
                        figure(terminate.medianMillis, "{:.1f}"),
                        figure(stop.medianMillis, "{:.1f}") + "; " + figure(stop.maxMillis, "{:.1f}"),
                        ratio(stop.medianMillis, terminate.medianMillis)});
    }
    rows.back().figure += " (baseline: terminate)";
}

struct SlowFigures {
    double threads = -1;
    double residentMiB = -1;
    double held = -1;
    double toReplyMillis = -1;  ///< -1: no reply within 30 s
    double toExitMillis = -1;   ///< -1: no end within 30 s of the reply
};

SlowFigures underSlowClients(const fs::path& program, bool zefserver, const fs::path& folder, int clients) {
    SlowFigures figures;
    Server server(program, zefserver, folder);
    SlowClients slow(server.port, clients, std::chrono::seconds(3));
    std::this_thread::sleep_for(std::chrono::seconds(2));  // every one accepted and served or waiting
    figures.threads = threadsOf(server.pid());
    figures.residentMiB = residentMiB(server.pid());
    figures.held = slow.open();
    if (!zefserver) return figures;
    const auto sent = Clock::now();
    const auto reply = tarvel::test::postRpc(server.port, R"({"jsonrpc":"2.0","method":"terminate","id":1})",
                                             std::chrono::seconds(30));
    if (reply.kind != tarvel::test::RpcOutcome::ANSWERED) return figures;
    const auto replied = Clock::now();
    figures.toReplyMillis = std::chrono::duration<double, std::milli>(replied - sent).count();
    if (server.processOf().waitForExit(std::chrono::seconds(30))) {
        figures.toExitMillis = std::chrono::duration<double, std::milli>(Clock::now() - replied).count();
    }
    return figures;
}

void slowClients(const fs::path& zefserver, const fs::path& bare, const char* baseline, const fs::path& work,
                 int clients, std::vector<Row>& rows) {
    const auto base = baseline != nullptr ? underSlowClients(baseline, true, work / "base-slow", clients)
                                          : underSlowClients(bare, false, work / "bare-slow", clients);
    const auto zef = underSlowClients(zefserver, true, work / "zef-slow", clients);
    const auto with = fmt::format(" with {} slow clients", clients);
    rows.push_back({"threads" + with, "bounded", figure(base.threads), figure(zef.threads), ratio(zef.threads, base.threads)});
    rows.push_back({"RSS" + with + ", MiB", "", figure(base.residentMiB, "{:.1f}"), figure(zef.residentMiB, "{:.1f}"),
                    ratio(zef.residentMiB, base.residentMiB)});
    rows.push_back({"clients held open (neither closed nor answered)", "", figure(base.held), figure(zef.held), ""});
    rows.push_back({"terminate sent to its reply" + with + ", ms", "", figure(base.toReplyMillis),
                    figure(zef.toReplyMillis), ""});
    rows.push_back({"terminate reply to exit" + with + ", ms", "<= 2000", figure(base.toExitMillis),
                    figure(zef.toExitMillis), ""});
    if (baseline == nullptr) rows.back().figure += " (baseline: bare_http_server, no terminate)";
}

struct BodyFigures {
    double peakMiB = -1;
    double afterMiB = -1;
    std::string reply;
};

BodyFigures oneLargeBody(const fs::path& program, const fs::path& folder, const std::string& body) {
    BodyFigures figures;
    Server server(program, true, folder);
    const auto reply = tarvel::test::postRpc(server.port, body, std::chrono::seconds(120));
    figures.peakMiB = peakResidentMiB(server.pid());
    figures.afterMiB = residentMiB(server.pid());
    const auto error = nlohmann::json::parse(reply.body, nullptr, false);
    figures.reply = error.is_object() && error.contains("error") ? std::to_string(error["error"]["code"].get<int>()) : "result";
    tarvel::test::postRpc(server.port, R"({"jsonrpc":"2.0","method":"terminate","id":1})");
    server.processOf().waitForExit(std::chrono::seconds(30));
    return figures;
}

void largeBody(const fs::path& zefserver, const char* baseline, const fs::path& work, std::vector<Row>& rows) {
    constexpr std::size_t kBody = 62u << 20;
    std::string body = R"({"jsonrpc":"2.0","method":"ping","id":1,"params":[0)";
    body.reserve(kBody);
    while (body.size() + 4 < kBody) body += ",0";
    body += "]}";
    BodyFigures base;
    if (baseline != nullptr) base = oneLargeBody(baseline, work / "base-body", body);
    const auto zef = oneLargeBody(zefserver, work / "zef-body", body);
    rows.push_back({fmt::format("peak RSS for one 62 MiB body of small values, MiB ({} / {})", base.reply.empty() ? "-" : base.reply, zef.reply),
                    "<= 400", figure(base.peakMiB), figure(zef.peakMiB), ratio(zef.peakMiB, base.peakMiB)});
    rows.push_back({"RSS after it, MiB", "", figure(base.afterMiB, "{:.1f}"), figure(zef.afterMiB, "{:.1f}"),
                    ratio(zef.afterMiB, base.afterMiB)});
}

}  // namespace

int main(int argc, char** argv) {
    const auto here = fs::canonical("/proc/self/exe").parent_path();
    const fs::path zefserver = argc > 1 ? fs::path(argv[1]) : here.parent_path() / "zefserver";
    const fs::path bare = argc > 2 ? fs::path(argv[2]) : here / "bare_http_server";
    const auto work = tarvel::test::freshFolder(fs::temp_directory_path(), "zef-system-bench-");
    std::vector<Row> rows;
    int status = 0;
    try {
        std::printf("system_bench: %s against %s; load average %s\n", zefserver.c_str(), bare.c_str(),
                    loadAverage().c_str());
        const char* only = std::getenv("ZEF_BENCH_ONLY");
        const auto part = [only](const char* name) { return only == nullptr || std::string(only) == name; };
        if (part("start")) startAndRest(zefserver, bare, work, environmentNumber("ZEF_BENCH_STARTS", 10), rows);
        if (part("ping")) {
            pings(zefserver, bare, work, environmentNumber("ZEF_BENCH_ROUNDS", 3), environmentNumber("ZEF_BENCH_SECONDS", 3), rows);
        }
        if (part("channels")) channels(zefserver, work, environmentNumber("ZEF_BENCH_SENDS", 50), rows);
        if (part("signals")) signalStops(zefserver, work, environmentNumber("ZEF_BENCH_ROUNDS", 3), rows);
        const char* baseline = std::getenv("ZEF_BENCH_BASELINE");
        if (part("slow")) slowClients(zefserver, bare, baseline, work, environmentNumber("ZEF_BENCH_SLOW_CLIENTS", 1500), rows);
        if (part("body")) largeBody(zefserver, baseline, work, rows);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "system_bench: %s\n", e.what());
        status = 1;
    }
    printTable(rows);
    std::printf("load average after: %s\n", loadAverage().c_str());
    if (std::getenv("ZEF_BENCH_KEEP") == nullptr) {
        try {
            tarvel::test::removeTree(work);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "left behind: %s\n", e.what());
        }
    }
    return status;
}
