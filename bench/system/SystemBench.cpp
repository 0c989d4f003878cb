// Whole-system figures of the built zefserver, each beside its baseline from the same run, printed
// as one table. The machine is shared and noisy: compare the ratios, not the absolute figures.
//
//   ping     JSON-RPC "ping" requests a second from 1 and from 16 client threads, each request on
//            a connection of its own and each thread's on one kept-alive connection; the baseline
//            is bare_http_server (a bare Boost.Beast server of the web server's shape answering the
//            same bytes without dispatch). Runs of the servers alternate; the median of the
//            rounds is shown.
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
//            ZEF_BENCH_ROUNDS starts each. Then, with four waits of 2 to 11 s at work, the time
//            from SIGTERM to the end and from "reload" until the next pass prints its port
//   slow     with 1,500 clients that each trickle a request head, a line every 3 s: threads,
//            resident memory, clients held, and the time from "terminate" to its reply and from
//            the reply to the end of the process; the baseline is bare_http_server (threads and
//            memory only)
//   body     peak resident memory for one 62 MiB request of small values ("params":[0,0,...]),
//            and resident memory after it
//   The channel figures come twice: as the server runs, and once more without the right to the
//   real-time priority its channel threads ask for (run through setpriv without CAP_SYS_NICE).
//   The column "before" holds the same figures of ZEF_BENCH_BASELINE (a zefserver built before,
//   e.g. from main), measured in the same run.
//
// Usage: system_bench [zefserver] [bare_http_server]   (default: beside this program)
// Environment: ZEF_BENCH_SECONDS (each ping run, default 3), ZEF_BENCH_ROUNDS (default 3),
//              ZEF_BENCH_STARTS (default 10), ZEF_BENCH_SENDS (per channel, default 50);
//              ZEF_BENCH_SLOW_CLIENTS (default 1500); ZEF_BENCH_BASELINE (the column "before");
//              ZEF_BENCH_ONLY=start|ping|channels|signals|slow|body runs one part; ZEF_BENCH_KEEP keeps the
//              servers' folders (logs) under the temporary folder.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "HttpClient.h"
#include "PingLoad.h"
#include "Processes.h"
#include "support/FreshFolder.h"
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
    std::string baseline;  ///< the bare server or bare timers
    std::string measured;
    std::string ratio;     ///< measured / baseline
    std::string before;    ///< the build before, where it was given
};

void printTable(const std::vector<Row>& rows) {
    const std::vector<std::string> header = {"figure", "goal", "baseline", "zefserver", "zef/base", "before"};
    const auto cells = [](const Row& r) {
        return std::vector<std::string>{r.figure, r.goal, r.baseline, r.measured, r.ratio, r.before};
    };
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

std::string figure(double value, const char* format = "{:.0f}") {
    return value < 0 ? "-" : fmt::format(fmt::runtime(format), value);
}

void terminate(Server& server) {
    exchange(server.port, rpcRequest(server.port, R"({"jsonrpc":"2.0","method":"terminate","id":1})", true),
             std::chrono::seconds(60));
    server.processOf().waitForExit(std::chrono::seconds(30));
}

void startAndRest(const fs::path& zefserver, const fs::path& bare, const std::optional<fs::path>& before,
                  const fs::path& work, int starts, std::vector<Row>& rows) {
    std::map<std::string, std::vector<double>> startMillis, restMiB;
    for (int i = 0; i < starts; ++i) {
        const auto measure = [&](const std::string& label, const fs::path& program, bool zef) {
            Server server(program, zef, work / label);
            startMillis[label].push_back(static_cast<double>(server.startToListening().count()) / 1000.0);
            ping(server.port);
            restMiB[label].push_back(residentMiB(server.pid()));
        };
        measure("bare", bare, false);
        measure("zef", zefserver, true);
        if (before) measure("before", *before, true);
    }
    const auto of = [](std::map<std::string, std::vector<double>>& figures, const char* label) {
        return figures.count(label) != 0 ? fmt::format("{:.1f}", median(figures[label])) : "";
    };
    rows.push_back({"start to listening, ms (median)", "<= 100", of(startMillis, "bare"), of(startMillis, "zef"),
                    ratio(median(startMillis["zef"]), median(startMillis["bare"])), of(startMillis, "before")});
    rows.push_back({"RSS at rest, MiB (median)", "<= 15", of(restMiB, "bare"), of(restMiB, "zef"),
                    ratio(median(restMiB["zef"]), median(restMiB["bare"])), of(restMiB, "before")});
}

void pings(const fs::path& zefserver, const fs::path& bare, const std::optional<fs::path>& before, const fs::path& work,
           int rounds, int seconds, std::vector<Row>& rows) {
    Server bareServer(bare, false, work / "bare");
    Server zefServer(zefserver, true, work / "zef");
    std::optional<Server> beforeServer;
    if (before) beforeServer.emplace(*before, true, work / "before");
    for (const bool keepAlive : {false, true}) {
        for (const int threads : {1, 16}) {
            std::vector<double> zef, base, earlier;
            long failures = 0;
            for (int round = 0; round < rounds; ++round) {
                const auto b = pingRate(bareServer.port, threads, seconds, keepAlive);
                const auto z = pingRate(zefServer.port, threads, seconds, keepAlive);
                base.push_back(b.perSecond);
                zef.push_back(z.perSecond);
                failures += b.failures + z.failures;
                if (beforeServer) earlier.push_back(pingRate(beforeServer->port, threads, seconds, keepAlive).perSecond);
            }
            rows.push_back({fmt::format("ping requests/s, {} client thread{}, {}", threads, threads > 1 ? "s" : "",
                                        keepAlive ? "kept alive" : "a connection each"),
                            ">= 0.9x", fmt::format("{:.0f}", median(base)), fmt::format("{:.0f}", median(zef)),
                            ratio(median(zef), median(base)), earlier.empty() ? "" : fmt::format("{:.0f}", median(earlier))});
            if (failures > 0) rows.back().figure += fmt::format(" ({} failed)", failures);
        }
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

constexpr int kChannels = 64;
constexpr int kCounts[] = {1, 16, kChannels};

/// What one build shows with its channels open, in one of the two variants.
struct ChannelFigures {
    std::map<int, double> idlePercent;  ///< by open channels
    int realTimeThreads = 0;
    std::map<int, SendFigures> sends;   ///< by channels sending at once
    double restMiB = 0;
    double openMiB = 0;
    double stopMillis = 0;
    std::optional<double> releaseMillis;
};

ChannelFigures channelFigures(const fs::path& program, const std::vector<std::string>& launcher, const Modems& modems,
                              const fs::path& folder, int sends) {
    const auto span = std::chrono::seconds(10);
    ChannelFigures figures;
    Server server(program, true, folder, {}, launcher);
    figures.restMiB = residentMiB(server.pid());
    int open = 0;
    for (const int count : kCounts) {
        openChannels(server.port, modems, open, count);
        open = count;
        figures.idlePercent[count] = idleCpuPercent(server.pid(), span);
    }
    figures.openMiB = residentMiB(server.pid());
    figures.realTimeThreads = realTimeThreads(server.pid());
    for (const int count : kCounts) figures.sends[count] = sendBackToBack(server.port, count, sends);
    const auto terminateSent = Clock::now();
    terminate(server);
    figures.stopMillis = std::chrono::duration<double, std::milli>(Clock::now() - terminateSent).count();
    // The part after the web server has returned: the components (and the channels) released.
    figures.releaseMillis = loggedMillisBetween(folder / "data" / "Log" / "ZefServer.log", "Has been terminated by the user", "] Stopped");
    return figures;
}

void channels(const fs::path& zefserver, const std::optional<fs::path>& before, const fs::path& work, int sends,
              std::vector<Row>& rows) {
    const auto span = std::chrono::seconds(10);
    Modems modems(kChannels);

    // The baselines, once for the servers below.
    std::map<int, double> bareIdle;
    std::map<int, SendFigures> bareSends;
    for (const int count : kCounts) {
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
        const auto zef = channelFigures(zefserver, variant.launcher, modems, work / "zef-channels", sends);
        std::optional<ChannelFigures> earlier;
        if (before) earlier = channelFigures(*before, variant.launcher, modems, work / "before-channels", sends);
        const auto beforeFigure = [&](const std::function<std::string(const ChannelFigures&)>& of) {
            return earlier ? of(*earlier) : std::string();
        };
        for (const int count : kCounts) {
            rows.push_back({fmt::format("CPU idle with {} open channel{}{}, % of a core", count, count > 1 ? "s" : "", variant.label),
                            count == kChannels ? "<= 5" : "", fmt::format("{:.2f}", bareIdle[count]),
                            fmt::format("{:.2f}", zef.idlePercent.at(count)), ratio(zef.idlePercent.at(count), bareIdle[count]),
                            beforeFigure([&](const ChannelFigures& f) { return fmt::format("{:.2f}", f.idlePercent.at(count)); })});
        }
        rows.back().figure += " (baseline: bare timer loops, RT1 and hold)";
        rows.push_back({fmt::format("channel threads at real-time priority{}", variant.label), "", "",
                        std::to_string(zef.realTimeThreads), "",
                        beforeFigure([](const ChannelFigures& f) { return std::to_string(f.realTimeThreads); })});
        for (const int count : kCounts) {
            const auto& base = bareSends[count];
            const auto& sent = zef.sends.at(count);
            const auto what = fmt::format("send beyond the HART floor, us, {} channel{}{}", count, count > 1 ? "s" : "", variant.label);
            const auto failed = sent.failures > 0 ? fmt::format(" ({} failed)", sent.failures) : "";
            for (const double share : {0.5, 0.99}) {
                rows.push_back({what + (share == 0.5 ? ", median" + failed : ", p99"), share == 0.5 ? "<= 1000" : "<= 5000",
                                fmt::format("{:.0f}", percentile(base.overheadMicros, share)),
                                fmt::format("{:.0f}", percentile(sent.overheadMicros, share)), "",
                                beforeFigure([&](const ChannelFigures& f) {
                                    return fmt::format("{:.0f}", percentile(f.sends.at(count).overheadMicros, share));
                                })});
            }
        }
        const auto rateOf = [](const ChannelFigures& f) {
            return fmt::format("{:.1f}x", f.sends.at(kChannels).requestsPerSecond / f.sends.at(1).requestsPerSecond);
        };
        rows.push_back({fmt::format("send rate of 64 channels / rate of 1{}", variant.label), ">= 64x",
                        fmt::format("{:.2f}/s", zef.sends.at(1).requestsPerSecond),
                        fmt::format("{:.2f}/s", zef.sends.at(kChannels).requestsPerSecond), rateOf(zef), beforeFigure(rateOf)});
        rows.push_back({fmt::format("RSS with 64 open channels, MiB{}", variant.label), "<= 30", fmt::format("{:.1f}", zef.restMiB),
                        fmt::format("{:.1f}", zef.openMiB), ratio(zef.openMiB, zef.restMiB),
                        beforeFigure([](const ChannelFigures& f) { return fmt::format("{:.1f}", f.openMiB); })});
        rows.back().figure += " (baseline: no channel)";
        rows.push_back({fmt::format("terminate to exit with 64 open channels, ms{}", variant.label), "<= 2000", "",
                        fmt::format("{:.0f}", zef.stopMillis), "",
                        beforeFigure([](const ChannelFigures& f) { return fmt::format("{:.0f}", f.stopMillis); })});
        const auto release = [](const ChannelFigures& f) { return f.releaseMillis ? fmt::format("{:.1f}", *f.releaseMillis) : "?"; };
        rows.push_back({fmt::format("  of which the components' release, ms{}", variant.label), "", "", release(zef), "",
                        beforeFigure(release)});
    }
}

void signalStops(const fs::path& zefserver, const std::optional<fs::path>& before, const fs::path& work, int rounds,
                 std::vector<Row>& rows) {
    const auto medianAndMax = [](const StopFigures& stop) {
        return figure(stop.medianMillis, "{:.1f}") + "; " + figure(stop.maxMillis, "{:.1f}");
    };
    // The same ways for the build before, in the same order; "" where there is none.
    const auto earlier = [&](const std::vector<StopFigures>& of, std::size_t i) {
        return i < of.size() ? medianAndMax(of[i]) : std::string();
    };
    const auto stops = stopTimes(zefserver, work, rounds);
    const auto stopsBefore = before ? stopTimes(*before, work, rounds) : std::vector<StopFigures>{};
    const auto& terminate = stops.front();
    for (std::size_t i = 0; i < stops.size(); ++i) {
        const auto& stop = stops[i];
        rows.push_back({stop.way + " to exit with 64 open channels, ms (median; max)", stop.way == "terminate" ? "" : "<= 300",
                        figure(terminate.medianMillis, "{:.1f}"), medianAndMax(stop),
                        ratio(stop.medianMillis, terminate.medianMillis), earlier(stopsBefore, i)});
    }
    rows.back().figure += " (baseline: terminate)";
    const auto waits = stopsWithWaits(zefserver, work, rounds);
    const auto waitsBefore = before ? stopsWithWaits(*before, work, rounds) : std::vector<StopFigures>{};
    for (std::size_t i = 0; i < waits.size(); ++i) {
        const auto& stop = waits[i];
        rows.push_back({stop.way + (stop.way == "reload" ? " to the next pass listening" : " to exit") +
                            " with 4 waits at work (2-11 s), ms (median; max)",
                        "<= 500", "", medianAndMax(stop), "", earlier(waitsBefore, i)});
    }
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
    const auto reply = exchange(server.port, rpcRequest(server.port, R"({"jsonrpc":"2.0","method":"terminate","id":1})", true),
                                std::chrono::seconds(30));
    if (!reply) return figures;
    const auto replied = Clock::now();
    figures.toReplyMillis = std::chrono::duration<double, std::milli>(replied - sent).count();
    if (server.processOf().waitForExit(std::chrono::seconds(30))) {
        figures.toExitMillis = std::chrono::duration<double, std::milli>(Clock::now() - replied).count();
    }
    return figures;
}

void slowClients(const fs::path& zefserver, const fs::path& bare, const std::optional<fs::path>& before, const fs::path& work,
                 int clients, std::vector<Row>& rows) {
    const auto base = underSlowClients(bare, false, work / "bare-slow", clients);
    const auto zef = underSlowClients(zefserver, true, work / "zef-slow", clients);
    const auto earlier = before ? underSlowClients(*before, true, work / "before-slow", clients) : SlowFigures{};
    const auto of = [&](double value, const char* format = "{:.0f}") { return before ? figure(value, format) : ""; };
    const auto with = fmt::format(" with {} slow clients", clients);
    rows.push_back({"threads" + with, "bounded", figure(base.threads), figure(zef.threads), ratio(zef.threads, base.threads),
                    of(earlier.threads)});
    rows.push_back({"RSS" + with + ", MiB", "", figure(base.residentMiB, "{:.1f}"), figure(zef.residentMiB, "{:.1f}"),
                    ratio(zef.residentMiB, base.residentMiB), of(earlier.residentMiB, "{:.1f}")});
    rows.push_back({"clients held open (neither closed nor answered)", "", figure(base.held), figure(zef.held), "", of(earlier.held)});
    rows.push_back({"terminate sent to its reply" + with + ", ms", "", "", figure(zef.toReplyMillis), "", of(earlier.toReplyMillis)});
    rows.push_back({"terminate reply to exit" + with + ", ms", "<= 2000", "", figure(zef.toExitMillis), "", of(earlier.toExitMillis)});
}

struct BodyFigures {
    double peakMiB = -1;
    double afterMiB = -1;
    std::string reply;
};

BodyFigures oneLargeBody(const fs::path& program, const fs::path& folder, const std::string& body) {
    BodyFigures figures;
    Server server(program, true, folder);
    const auto reply = exchange(server.port, rpcRequest(server.port, body, true), std::chrono::seconds(120));
    figures.peakMiB = peakResidentMiB(server.pid());
    figures.afterMiB = residentMiB(server.pid());
    const auto error = nlohmann::json::parse(reply ? reply->body : std::string(), nullptr, false);
    figures.reply = !reply ? "none" : error.is_object() && error.contains("error") ? std::to_string(error["error"]["code"].get<int>()) : "result";
    terminate(server);
    return figures;
}

void largeBody(const fs::path& zefserver, const std::optional<fs::path>& before, const fs::path& work, std::vector<Row>& rows) {
    constexpr std::size_t kBody = 62u << 20;
    std::string body = R"({"jsonrpc":"2.0","method":"ping","id":1,"params":[0)";
    body.reserve(kBody);
    while (body.size() + 4 < kBody) body += ",0";
    body += "]}";
    BodyFigures earlier;
    if (before) earlier = oneLargeBody(*before, work / "before-body", body);
    const auto zef = oneLargeBody(zefserver, work / "zef-body", body);
    rows.push_back({fmt::format("peak RSS for one 62 MiB body of small values, MiB (reply {}; before: {})", zef.reply,
                                earlier.reply.empty() ? "-" : earlier.reply),
                    "<= 400", "", figure(zef.peakMiB), "", before ? figure(earlier.peakMiB) : ""});
    rows.push_back({"RSS after it, MiB", "", "", figure(zef.afterMiB, "{:.1f}"), "", before ? figure(earlier.afterMiB, "{:.1f}") : ""});
}

}  // namespace

int main(int argc, char** argv) {
    const auto here = fs::canonical("/proc/self/exe").parent_path();
    const fs::path zefserver = argc > 1 ? fs::path(argv[1]) : here.parent_path() / "zefserver";
    const fs::path bare = argc > 2 ? fs::path(argv[2]) : here / "bare_http_server";
    std::optional<fs::path> before;
    if (const char* baseline = std::getenv("ZEF_BENCH_BASELINE")) before = baseline;
    const auto work = tarvel::test::freshFolder(fs::temp_directory_path(), "zef-system-bench-");
    std::vector<Row> rows;
    int status = 0;
    try {
        std::printf("system_bench: %s against %s%s%s; load average %s\n", zefserver.c_str(), bare.c_str(),
                    before ? " and the build before, " : "", before ? before->c_str() : "", loadAverage().c_str());
        const char* only = std::getenv("ZEF_BENCH_ONLY");
        const auto part = [only](const char* name) { return only == nullptr || std::string(only) == name; };
        if (part("start")) startAndRest(zefserver, bare, before, work, environmentNumber("ZEF_BENCH_STARTS", 10), rows);
        if (part("ping")) {
            pings(zefserver, bare, before, work, environmentNumber("ZEF_BENCH_ROUNDS", 3), environmentNumber("ZEF_BENCH_SECONDS", 3), rows);
        }
        if (part("channels")) channels(zefserver, before, work, environmentNumber("ZEF_BENCH_SENDS", 50), rows);
        if (part("signals")) signalStops(zefserver, before, work, environmentNumber("ZEF_BENCH_ROUNDS", 3), rows);
        if (part("slow")) slowClients(zefserver, bare, before, work, environmentNumber("ZEF_BENCH_SLOW_CLIENTS", 1500), rows);
        if (part("body")) largeBody(zefserver, before, work, rows);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "system_bench: %s\n", e.what());
        status = 1;
    }
    printTable(rows);
    endRun(work);
    return status;
}
