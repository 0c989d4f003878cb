#pragma once
// The rate table of the load benchmark: requests a second as wrk sees them, with the server on
// cores of its own and wrk on others. "ping" (POST "/rpc") and GET of the 2 KB app file, each
// request on a connection of its own ("Connection: close") and on kept-alive connections, from 1,
// 16 and 256 connections; the server's minor page faults per request beside each GET. Then the
// same with the server on two cores (a container's cpuset, a small VM), where files of 100 KB and
// 50 MB go beside (nginx with a worker a core and no access log). Each build is started
// afresh for each round, the builds taking turns; the median round is shown, with its 99th
// percentile of the time to a reply, and the new build's ratio to each other one (the median of
// the rounds' own ratios).

#include <filesystem>
#include <vector>

#include "Targets.h"

namespace tarvel::bench {

/// `rounds` rounds of runs of `seconds` each against `builds`, through `wrk`; the table printed.
void rateTable(const std::vector<Build>& builds, const std::filesystem::path& work, const std::filesystem::path& wrk,
               int rounds, int seconds);

}  // namespace tarvel::bench
