#pragma once
// What connections cost while they wait: a server's resident memory with many kept-alive
// connections idle, each after one GET of the small file, beside its memory at rest.

#include <filesystem>
#include <string>
#include <vector>

#include "Targets.h"

namespace tarvel::bench {

/// `rounds` rounds, the builds taking turns, each started afresh on `cores` and given `count`
/// connections; the table printed (the median round).
void idleConnections(const std::vector<Build>& builds, const std::filesystem::path& work, const std::string& cores,
                     int count, int rounds);

}  // namespace tarvel::bench
