// What reading a large settings file costs in memory: the file's text is read once into one
// buffer, so the peak grows by about the file's size, not twice that.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include "helpers/Files.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

long peakRssKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A sparse file of the given size: nothing on the disk, all of it read as zero bytes.
void readLargeTextFile(benchmark::State& state) {
    const auto size = static_cast<std::uintmax_t>(state.range(0)) << 20;
    const tarvel::test::TempDir dir;
    const fs::path file = dir / "settings.json";
    std::ofstream(file).close();
    fs::resize_file(file, size);
    const long before = peakRssKiB();
    for (auto _ : state) benchmark::DoNotOptimize(tarvel::helpers::readTextFile(file).size());
    state.counters["peakGrowthMiB"] = static_cast<double>(peakRssKiB() - before) / 1024.0;
    state.counters["fileMiB"] = static_cast<double>(state.range(0));
}
BENCHMARK(readLargeTextFile)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
