#include "SignalStops.h"

#include <signal.h>

#include <algorithm>
#include <chrono>

#include "HttpClient.h"
#include "Processes.h"
#include "SendLoad.h"

namespace tarvel::bench {

std::vector<StopFigures> stopTimes(const std::filesystem::path& zefserver, const std::filesystem::path& work, int rounds) {
    constexpr int kChannels = 64;
    Modems modems(kChannels);
    std::vector<StopFigures> figures;
    for (const int way : {0, SIGTERM, SIGINT}) {
        StopFigures stop;
        stop.way = way == 0 ? "terminate" : way == SIGTERM ? "SIGTERM" : "SIGINT";
        std::vector<double> millis;
        for (int round = 0; round < rounds; ++round) {
            Server server(zefserver, true, work / "zef-stop");
            openChannels(server.port, modems, 0, kChannels);
            const auto asked = Clock::now();
            if (way == 0) {
                exchange(server.port, rpcRequest(server.port, R"({"jsonrpc":"2.0","method":"terminate","id":1})", true),
                         std::chrono::seconds(120));
            } else {
                server.processOf().signal(way);
            }
            if (!server.processOf().waitForExit(std::chrono::seconds(30))) {
                millis.clear();
                break;
            }
            millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
        }
        if (!millis.empty()) {
            std::sort(millis.begin(), millis.end());
            const auto middle = millis.size() / 2;
            stop.medianMillis = millis.size() % 2 == 1 ? millis[middle] : (millis[middle - 1] + millis[middle]) / 2;
            stop.maxMillis = millis.back();
        }
        figures.push_back(stop);
    }
    return figures;
}

}  // namespace tarvel::bench
