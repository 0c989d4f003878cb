/*
 * Measures how long the server takes to stop. stopTimes starts a fresh server each round with 64
 * channels open on simulated modems, stops it with "terminate", SIGTERM or SIGINT, and times it
 * until the process exits. stopsWithWaits does the same while four "wait" requests are in
 * progress, stopping either by SIGTERM or by "reload". The round times of each way go through
 * summarise into a StopFigures. A round that does not end empties that way's list and skips its
 * remaining rounds, which leaves the median and maximum at -1.
 */
#include "SignalStops.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "HttpClient.h"
#include "Processes.h"
#include "SendLoad.h"

namespace tarvel::bench {
namespace {

// Takes the list by value, so sorting does not touch the caller's copy. The median of an even
// count is the mean of the two middle values: {3, 5, 8, 10} gives 6.5. An empty list leaves the
// defaults of -1.
void summarise(std::vector<double> millis, StopFigures& stop) {
    if (millis.empty()) return;
    std::sort(millis.begin(), millis.end());
    const auto middle = millis.size() / 2;
    stop.medianMillis = millis.size() % 2 == 1 ? millis[middle] : (millis[middle - 1] + millis[middle]) / 2;
    stop.maxMillis = millis.back();
}

}  // namespace

std::vector<StopFigures> stopTimes(const std::filesystem::path& zefserver, const std::filesystem::path& work, int rounds) {
    constexpr int kChannels = 64;
    // The same modems serve every round and every way; each new server opens channels 0 to 63 on
    // them.
    Modems modems(kChannels);
    std::vector<StopFigures> figures;
    for (const int way : {0, SIGTERM, SIGINT}) {
        StopFigures stop;
        stop.way = way == 0 ? "terminate" : way == SIGTERM ? "SIGTERM" : "SIGINT";
        std::vector<double> millis;
        for (int round = 0; round < rounds; ++round) {
            Server server(zefserver, true, work / "zef-stop");
            openChannels(server.port, modems, 0, kChannels);
            // For "terminate", the time includes the exchange's wait for its reply as well as the
            // wait for exit.
            const auto asked = Clock::now();
            if (way == 0) {
                exchange(server.port, rpcRequest(server.port, R"({"jsonrpc":"2.0","method":"terminate","id":1})", true),
                         std::chrono::seconds(120));
            } else {
                server.processOf().signal(way);
            }
            // A round that does not exit within 30 s discards the earlier rounds, so that way
            // reports -1.
            if (!server.processOf().waitForExit(std::chrono::seconds(30))) {
                millis.clear();
                break;
            }
            millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
        }
        summarise(millis, stop);
        figures.push_back(stop);
    }
    return figures;
}

std::vector<StopFigures> stopsWithWaits(const std::filesystem::path& zefserver, const std::filesystem::path& work,
                                        int rounds) {
    std::vector<StopFigures> figures;
    for (const bool reload : {false, true}) {
        StopFigures stop;
        stop.way = reload ? "reload" : "SIGTERM";
        std::vector<double> millis;
        for (int round = 0; round < rounds; ++round) {
            // Trace logging to the screen puts each arriving request into the output that
            // waitForOutput scans below.
            Server server(zefserver, true, work / "zef-waits", {"-cmdLogLevel=trace", "-cmdLogSinks=screen"});
            const int port = server.port;
            std::vector<std::thread> waits;
            // Each wait runs on its own thread and connection; the exchange blocks until a reply
            // arrives or 30 s pass.
            for (const int delay : {1999, 4999, 7999, 10999}) {
                waits.emplace_back([port, delay] {
                    const auto body =
                        R"({"jsonrpc":"2.0","method":"wait","id":1,"params":{"delay":)" + std::to_string(delay) + "}}";
                    exchange(port, rpcRequest(port, body, true), std::chrono::seconds(30));
                });
            }
            // Each request is logged as it reaches its command.
            const std::string arrived = R"("method": "wait")";
            // Counts the marker over the whole output so far and waits for four, one per wait
            // request. If four never appear, neither stop is tried, ended stays false, and that
            // way's figures are dropped.
            const bool atWork = server.processOf().waitForOutput([&arrived](const std::string& output) {
                int n = 0;
                for (auto at = output.find(arrived); at != std::string::npos; at = output.find(arrived, at + 1)) ++n;
                return n >= 4;
            });
            const auto asked = Clock::now();
            bool ended = false;
            if (atWork && reload) {
                exchange(port, rpcRequest(port, R"({"jsonrpc":"2.0","method":"reload","id":1})", true), std::chrono::seconds(30));
                // For reload, the time runs until runningPort(2) gives a positive port.
                ended = server.processOf().runningPort(2) > 0;
            } else if (atWork) {
                server.processOf().signal(SIGTERM);
                ended = server.processOf().waitForExit(std::chrono::seconds(30)).has_value();
            }
            const double took = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
            // After a reload the process keeps running on the next port, so it is ended there with
            // "terminate".
            if (reload && ended) {
                const int next = server.processOf().runningPort(2);
                exchange(next, rpcRequest(next, R"({"jsonrpc":"2.0","method":"terminate","id":1})", true), std::chrono::seconds(30));
            }
            // The waits are joined only after the stop, and each is bounded by its 30 s exchange.
            for (auto& wait : waits) wait.join();
            if (!ended) {
                millis.clear();
                break;
            }
            millis.push_back(took);
        }
        summarise(millis, stop);
        figures.push_back(stop);
    }
    return figures;
}

}  // namespace tarvel::bench
