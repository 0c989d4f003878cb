// Log lines per second into a file through the server's own sink, beside the logging library's
// rotating file sink with the same pattern, size and count: the server's default (10 MiB, one
// rotated file) and a small size that rotates every few hundred lines. The machine is shared, so
// the two take turns in batches of lines within one run, and each gets the time of its own
// batches: a load that comes and goes weighs on both alike.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include "config/LogFileSink.h"
#include "config/Logging.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kBatch = 20000;

// A logger with the server's file pattern on `sink`.
spdlog::logger loggerOn(std::shared_ptr<spdlog::sinks::sink> sink) {
    sink->set_pattern(tarvel::zef_server::kFileLogPattern);
    return spdlog::logger("ZefServer", std::move(sink));
}

// One batch of lines like the web server's; the time it took.
Clock::duration logBatch(spdlog::logger& logger, int& line) {
    const auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i, ++line) {
        logger.info("POST /rpc from 127.0.0.1:{} answered {} in {} us", 40000 + line % 20000, 200, line % 997);
    }
    return Clock::now() - start;
}

void logLinesOursBesideTheLibrarys(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto count = static_cast<std::size_t>(state.range(1));
    const tarvel::test::TempDir dir;
    fs::create_directories(dir / "ours");
    fs::create_directories(dir / "library");
    auto ours = loggerOn(std::make_shared<tarvel::zef_server::LogFileSink>(dir / "ours" / "ZefServer.log", size, count));
    auto library = loggerOn(
        std::make_shared<spdlog::sinks::rotating_file_sink_mt>((dir / "library" / "ZefServer.log").native(), size, count));
    Clock::duration oursTime{};
    Clock::duration libraryTime{};
    int oursLine = 0;
    int libraryLine = 0;
    for (auto _ : state) {
        oursTime += logBatch(ours, oursLine);
        libraryTime += logBatch(library, libraryLine);
    }
    ours.flush();
    library.flush();
    const auto perSecond = [](int lines, Clock::duration time) {
        return lines / std::chrono::duration<double>(time).count();
    };
    state.counters["ours_lines_per_s"] = perSecond(oursLine, oursTime);
    state.counters["library_lines_per_s"] = perSecond(libraryLine, libraryTime);
    state.counters["ours_to_library"] = perSecond(oursLine, oursTime) / perSecond(libraryLine, libraryTime);
}
BENCHMARK(logLinesOursBesideTheLibrarys)->Args({10485760, 1})->Args({65536, 3})->MinTime(4.0)->Unit(benchmark::kMillisecond);

}  // namespace
