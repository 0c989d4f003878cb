#pragma once
// The flood table of the load benchmark: each row a flood, run against each build afresh with the
// honest clients beside it (HonestClients.h), and per build: the honest requests served within
// 1 s on new connections and on the kept-alive one, their median, 99th percentile and maximum
// time, the connections the kept-alive client had to open, the peak resident memory and the most
// threads of the server, the flood's connections the server closed, and the row's own figure.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "Targets.h"

namespace tarvel::bench {

/// Runs the rows whose key holds one of the comma-separated words of `rowFilter` (all when
/// empty) against each build, printing each row as it ends and the whole table at the end; the
/// honest clients run for `span` at least.
void floodTable(const std::vector<Build>& builds, const std::filesystem::path& work, std::chrono::seconds span,
                const std::string& rowFilter);

/// The rows' keys and names, for the usage text.
std::vector<std::string> floodRowNames();

}  // namespace tarvel::bench
