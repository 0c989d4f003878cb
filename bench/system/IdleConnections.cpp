/*
 * Measures what idle kept-alive connections cost a server build in resident memory. measure starts
 * a fresh target, samples its memory at rest, opens connections one after another with one small
 * GET each, and keeps only those answered 200 and left open. It samples memory again a second
 * later and counts how many the server has not closed. idleConnections runs every build for each
 * round, keeps all rounds, and prints each build's median round beside the bare build.
 */
#include "IdleConnections.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "HttpClient.h"

namespace tarvel::bench {

namespace fs = std::filesystem;

namespace {

struct Figures {
    double restMiB = 0;
    double idleMiB = 0;
    int held = 0;  ///< connections answered and still open
};

Figures measure(const Build& build, const fs::path& work, const std::string& cores, int count) {
    const auto target = startTarget(build, work, cores);
    Figures figures;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    figures.restMiB = target->residentMiB();
    const auto request = httpRequest(target->port(), "GET", kSmallFile, "", false);
    std::vector<std::unique_ptr<HttpConnection>> connections;
    connections.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto connection = std::make_unique<HttpConnection>(target->port());
        // A connection whose send fails, or whose reply is missing, not 200 or not kept alive, is
        // dropped here and closes before the idle sample.
        if (!connection->send(request)) continue;
        const auto reply = connection->receive(HttpConnection::Clock::now() + std::chrono::seconds(10));
        if (!reply || reply->status != 200 || !reply->keepsOpen) continue;
        connections.push_back(std::move(connection));
    }
    // Whatever a reply left to be given back is given back by now.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    figures.idleMiB = target->residentMiB();
    // held counts only connections still open after the one-second wait, so it can be lower than
    // the number kept.
    figures.held = static_cast<int>(std::count_if(connections.begin(), connections.end(),
                                                  [](const auto& connection) { return !connection->closedByServer(); }));
    return figures;
}

}  // namespace

void idleConnections(const std::vector<Build>& builds, const fs::path& work, const std::string& cores, int count,
                     int rounds) {
    // The client's own descriptors: one a connection.
    rlimit files{};
    // Each connection takes one client descriptor, so the soft limit is raised to the hard limit
    // when it is lower.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    std::map<std::string, std::vector<Figures>> runs;
    for (int round = 0; round < rounds; ++round) {
        for (const auto& build : builds) runs[build.label].push_back(measure(build, work, cores, count));
        std::printf("idle connections: round %d of %d done\n", round + 1, rounds);
        std::fflush(stdout);
    }
    std::string bareLabel;
    for (const auto& build : builds) {
        // If several builds are bare, the last one wins; with none, the label stays empty and the
        // /bare column prints "-".
        if (build.bare) bareLabel = build.label;
    }
    const auto median = [&](const std::string& label) {
        // Sorting by idleMiB picks one whole round, so restMiB and held come from that same round.
        // With 4 rounds, index 2 (the upper middle) is chosen.
        auto list = runs[label];
        std::sort(list.begin(), list.end(), [](const Figures& a, const Figures& b) { return a.idleMiB < b.idleMiB; });
        return list[list.size() / 2];
    };
    std::printf("\n%d idle kept-alive connections after one GET of %zu bytes each, server on cores %s (median of %d)\n",
                count, kSmallSize, cores.c_str(), rounds);
    std::printf("%-8s %10s %10s %14s %10s %8s\n", "build", "rest MiB", "idle MiB", "KiB/connection", "/bare", "held");
    for (const auto& build : builds) {
        const auto figures = median(build.label);
        const double bare = bareLabel.empty() ? 0 : median(bareLabel).idleMiB;
        // KiB per connection: with rest 10 MiB, idle 60 MiB and 10000 held, that is 50 * 1024 /
        // 10000 = 5.12; held is floored at 1 to keep the divisor nonzero.
        std::printf("%-8s %10.1f %10.1f %14.2f %10s %8d\n", build.label.c_str(), figures.restMiB, figures.idleMiB,
                    (figures.idleMiB - figures.restMiB) * 1024 / std::max(figures.held, 1),
                    bare > 0 ? fmt::format("{:.2f}", figures.idleMiB / bare).c_str() : "-", figures.held);
    }
    std::puts("(goal: the new build <= 1.3x bare Beast)");
    std::fflush(stdout);
}

}  // namespace tarvel::bench
