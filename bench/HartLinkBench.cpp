// What the data link adds to the HART timing: requests for command 0 sent back to back, each as
// soon as the one before has its result, to a simulated field device on a pseudo-terminal that
// answers as soon as a real one could (the request's line time, then a short turnaround). A
// request then takes the RT2 wait after the previous answer, its own transmission wait (10
// characters) and the turnaround; the rest is overhead.
// Reported per channel: the overhead's median and 99th percentile, for 1 and 16 channels at once.
// The baseline: the same two waits as bare timers of the event-loop library, which is what the
// machine itself adds (timer lateness, thread wake-up).

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <benchmark/benchmark.h>
#include <spdlog/sinks/null_sink.h>

#include "base/Loggers.h"
#include "communication/hart/HartLink.h"
#include "communication/hart/HartTiming.h"
#include "platform/ModemLines.h"
#include "support/FakeFieldDevice.h"
#include "support/PseudoTerminal.h"
#include "TimerBaseline.h"

namespace {

namespace timing = tarvel::communication_server::hart_modem::timing;
using Clock = std::chrono::steady_clock;
using tarvel::test::FakeFieldDevice;
using tarvel::test::HartLink;
using tarvel::test::PseudoTerminal;

constexpr int kRequestsPerChannel = 100;
using tarvel::bench::kSendFloor;
using tarvel::bench::percentile;

// The lines a channel writes at the default level "info" are formatted, as in service, but go
// nowhere; the loops' trace lines are off.
const bool quiet = [] {
    namespace loggers = tarvel::zef_server::loggers;
    loggers::hartDriver()->sinks() = {std::make_shared<spdlog::sinks::null_sink_mt>()};
    loggers::hartDriver()->set_level(spdlog::level::info);
    loggers::commManager()->set_level(spdlog::level::off);
    return true;
}();

FakeFieldDevice::Behaviour soonest() {
    FakeFieldDevice::Behaviour behaviour;
    behaviour.turnaround = tarvel::bench::kAnswerTurnaround;
    return behaviour;
}

struct Channel {
    Channel() {
        HartLink::Settings settings;
        settings.serialPortSettings.name = pty.path();
        settings.masterAddress = 1;
        link = std::make_unique<HartLink>(settings, tarvel::platform::systemModemLines());
        if (link->open()) throw std::runtime_error("the pseudo-terminal did not open");
    }
    /// Sends back to back; the overhead of each request after the first, in microseconds.
    std::vector<double> run(int requests) {
        std::vector<double> overheads;
        for (int i = 0; i <= requests; ++i) {
            const auto sent = Clock::now();
            auto result = link->send({{"command", 0}});
            if (result.get().error) throw std::runtime_error("a request failed");
            const auto took = Clock::now() - sent;
            if (i > 0) overheads.push_back(std::chrono::duration<double, std::micro>(took - kSendFloor).count());
        }
        return overheads;
    }

    PseudoTerminal pty;
    FakeFieldDevice device{pty.master(), soonest()};
    std::unique_ptr<HartLink> link;
};

void report(benchmark::State& state, const std::vector<double>& overheads) {
    state.counters["overhead_median_us"] = percentile(overheads, 0.5);
    state.counters["overhead_p99_us"] = percentile(overheads, 0.99);
    state.counters["overhead_max_us"] = percentile(overheads, 1.0);
    state.counters["floor_us"] = static_cast<double>(kSendFloor.count());
    state.counters["requests"] = static_cast<double>(overheads.size());
}

void sendToResultOverhead(benchmark::State& state) {
    const auto channels = static_cast<std::size_t>(state.range(0));
    std::vector<std::unique_ptr<Channel>> made;
    for (std::size_t i = 0; i < channels; ++i) made.push_back(std::make_unique<Channel>());
    std::vector<double> overheads;
    for (auto _ : state) {
        std::vector<std::vector<double>> perChannel(channels);
        std::vector<std::thread> requesters;
        const auto started = Clock::now();
        for (std::size_t i = 0; i < channels; ++i) {
            requesters.emplace_back([&, i] { perChannel[i] = made[i]->run(kRequestsPerChannel); });
        }
        for (auto& requester : requesters) requester.join();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        for (const auto& samples : perChannel) overheads.insert(overheads.end(), samples.begin(), samples.end());
    }
    report(state, overheads);
}
BENCHMARK(sendToResultOverhead)->Arg(1)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void bareTimersBaseline(benchmark::State& state) {
    std::vector<double> overheads;
    for (auto _ : state) {
        const auto started = Clock::now();
        const auto waits = tarvel::bench::bareTimerWaits(kRequestsPerChannel);
        overheads.insert(overheads.end(), waits.begin(), waits.end());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    }
    report(state, overheads);
}
BENCHMARK(bareTimersBaseline)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
