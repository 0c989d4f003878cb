#pragma once
// wrk, the neutral HTTP load client, as the load benchmark runs it: a request a connection's
// turn from a number of connections for a while, its own figures read back from its report.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::bench {

struct WrkLoad {
    int port = 0;
    std::string method = "GET";  ///< "GET", or "POST" with `body`
    std::string path = "/";
    std::string body;
    int connections = 1;
    bool newConnections = false;  ///< "Connection: close": each request on a connection of its own
    int seconds = 4;
    std::string cores;  ///< the cores wrk runs on (taskset -c), empty: any
};

struct WrkFigures {
    double perSecond = 0;
    long requests = 0;
    double p99Millis = 0;
    long errors = 0;  ///< socket errors, and replies other than 2xx or 3xx
};

/// The wrk program; when missing, Debian's wrk is installed with apt-get first. Nothing when it
/// cannot be had.
std::optional<std::filesystem::path> wrkProgram();

/// Runs wrk with `load`; `work` holds its script for a POST. Nothing when wrk did not report.
std::optional<WrkFigures> runWrk(const std::filesystem::path& wrk, const WrkLoad& load, const std::filesystem::path& work);

}  // namespace tarvel::bench
