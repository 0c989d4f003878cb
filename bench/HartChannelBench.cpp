// The most HART modem channels a communication server holds: 64, each on a pseudo-terminal of
// its own with the simulated field device at the far end, reached through the server's text
// requests as the JSON-RPC layer reaches them.
//   idleNoChannel:  the baseline: the process's resident memory with the 64 devices and no
//                   channel yet, and its CPU time over 10 s in percent of one core.
//   addAndOpen64:   the time to add and open all 64, one request after the other.
//   idle64Open:     the same two figures with the 64 open while the line is silent: each
//                   channel's data link listens RT1 and holds the line, over and over.
//                   Goals: 30 MB at most, under 5 %.
//   idleBareTimers: what the machine charges for those wake-ups alone: 64 event loops on threads
//                   of their own, each with one timer of the library waiting RT1 and the hold
//                   time in turn.
// The logs are at their default level ("info") into a sink that drops them.

#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/post.hpp>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/null_sink.h>

#include "base/Loggers.h"
#include "communication/ChannelManager.h"
#include "communication/CommunicationServer.h"
#include "communication/hart/HartTiming.h"
#include "support/FakeFieldDevice.h"
#include "support/PseudoTerminal.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using tarvel::communication_server::ChannelManager;
using tarvel::communication_server::CommunicationServer;
using tarvel::test::FakeFieldDevice;
using tarvel::test::PseudoTerminal;

constexpr int kChannels = 64;
constexpr auto kIdleTime = std::chrono::seconds(10);

const bool quiet = [] {
    namespace loggers = tarvel::zef_server::loggers;
    for (const auto& logger : {loggers::hartDriver(), loggers::commManager()}) {
        logger->sinks() = {std::make_shared<spdlog::sinks::null_sink_mt>()};
        logger->set_level(spdlog::level::info);
    }
    return true;
}();

struct Modem {
    PseudoTerminal pty;
    FakeFieldDevice device{pty.master()};
};

/// The 64 far ends, made once for every benchmark.
std::vector<std::unique_ptr<Modem>>& modems() {
    static std::vector<std::unique_ptr<Modem>> made = [] {
        std::vector<std::unique_ptr<Modem>> all;
        for (int i = 0; i < kChannels; ++i) all.push_back(std::make_unique<Modem>());
        return all;
    }();
    return made;
}

/// A server with the 64 channels added and open.
std::shared_ptr<CommunicationServer> openAll() {
    ChannelManager::setLastChannelId(-1);
    auto server = std::make_shared<CommunicationServer>();
    for (int id = 0; id < kChannels; ++id) {
        const json info = {{"serialPortSettings", {{"name", modems()[id]->pty.path()}}}, {"masterAddress", 1}};
        server->addChannel(json{{"channelType", "HartModem"}, {"channelId", id}, {"channelInfo", info}}.dump());
        server->openChannel(json{{"channelId", id}}.dump());
    }
    return server;
}

double residentMegabytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;  // given in kB
    }
    throw std::runtime_error("no VmRSS");
}

Clock::duration processCpuTime() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto micros = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

/// The process's CPU time over kIdleTime, in percent of one core.
double idleCpuPercent() {
    const auto cpuBefore = processCpuTime();
    const auto started = Clock::now();
    std::this_thread::sleep_for(kIdleTime);
    const auto cpu = processCpuTime() - cpuBefore;
    return 100.0 * std::chrono::duration<double>(cpu).count() / std::chrono::duration<double>(Clock::now() - started).count();
}

// First, before any channel was made.
void idleNoChannel(benchmark::State& state) {
    modems();
    for (auto _ : state) {
        state.counters["rss_mb"] = residentMegabytes();
        state.counters["idle_cpu_percent"] = idleCpuPercent();
    }
}
BENCHMARK(idleNoChannel)->Iterations(1)->Unit(benchmark::kMillisecond);

void addAndOpen64(benchmark::State& state) {
    modems();
    for (auto _ : state) {
        const auto started = Clock::now();
        auto server = openAll();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        server.reset();  // not timed: every channel stops and joins its thread
    }
}
BENCHMARK(addAndOpen64)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void idle64Open(benchmark::State& state) {
    modems();
    for (auto _ : state) {
        auto server = openAll();
        state.counters["rss_mb"] = residentMegabytes();
        state.counters["idle_cpu_percent"] = idleCpuPercent();
        server.reset();
    }
}
BENCHMARK(idle64Open)->Iterations(1)->Unit(benchmark::kMillisecond);

/// An event loop on a thread of its own whose one timer waits RT1 and the hold time in turn.
class CycleTicker {
public:
    CycleTicker() : thread([this] { loop.run(); }) { boost::asio::post(loop, [this] { arm(); }); }
    ~CycleTicker() {
        loop.stop();
        thread.join();
    }

private:
    void arm() {
        namespace timing = tarvel::communication_server::hart_modem::timing;
        timer.expires_after(std::chrono::microseconds(hold ? timing::kHoldMicros : timing::kRt1PrimaryMicros));
        hold = !hold;
        timer.async_wait([this](const boost::system::error_code& error) {
            if (!error) arm();
        });
    }

    bool hold = false;

    boost::asio::io_context loop;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(loop);
    boost::asio::steady_timer timer{loop};
    std::thread thread;
};

void idleBareTimers(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<std::unique_ptr<CycleTicker>> tickers;
        for (int i = 0; i < kChannels; ++i) tickers.push_back(std::make_unique<CycleTicker>());
        state.counters["idle_cpu_percent"] = idleCpuPercent();
    }
}
BENCHMARK(idleBareTimers)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
