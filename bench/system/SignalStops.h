#pragma once
// How promptly the server stops with its 64 channels open: SIGTERM (a service manager's stop)
// and SIGINT (Ctrl+C) beside "terminate", each time from the request or signal to the end of the
// process, median of the rounds; and how promptly it stops or reloads with waits at work.

#include <filesystem>
#include <string>
#include <vector>

namespace tarvel::bench {

struct StopFigures {
    std::string way;         ///< "terminate", "SIGTERM", "SIGINT"
    double medianMillis = -1;  ///< -1: a round did not end within 30 s
    double maxMillis = -1;
};

/// `rounds` starts of the server for each way of stopping it, each with 64 channels open on
/// simulated instruments; "terminate" first.
std::vector<StopFigures> stopTimes(const std::filesystem::path& zefserver, const std::filesystem::path& work, int rounds);

/// `rounds` starts of the server with four "wait" requests at work (1,999 to 10,999 ms): the time
/// from SIGTERM to the end of the process ("SIGTERM"), and from "reload" until the next pass
/// prints its port ("reload").
std::vector<StopFigures> stopsWithWaits(const std::filesystem::path& zefserver, const std::filesystem::path& work,
                                        int rounds);

}  // namespace tarvel::bench
