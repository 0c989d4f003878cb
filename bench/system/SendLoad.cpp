/*
 * Drives the HART channel benchmark and its two baselines. Modems builds pseudo-terminals with a
 * simulated instrument behind each, and openChannels registers and opens one server channel per
 * modem path through the "addChannel" and "openChannel" calls. sendBackToBack then sends command 0
 * on every channel at once, one client thread per channel, and records each reply's time beyond
 * kSendFloor. The baselines replay the same waits on bare event-loop timers: bareTimerWaitsOnLoops
 * gathers bareTimerWaits samples from parallel threads, and idleTimerLoopsCpuPercent measures the
 * CPU time of loops that alternate the RT1 and hold waits.
 */
#include "SendLoad.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <cmath>
#include <stdexcept>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "HttpClient.h"
#include "Processes.h"

namespace tarvel::bench {
namespace {

using nlohmann::json;

// Gives the server up to 120 s to answer and returns the reply's "result". It throws, naming the
// method, when no reply comes or the reply has no "result" (a JSON-RPC error); json::parse throws
// too on a body that is not JSON.
json call(int port, const std::string& method, const json& params) {
    const json request = {{"jsonrpc", "2.0"}, {"method", method}, {"params", params}, {"id", 1}};
    const auto outcome = exchange(port, rpcRequest(port, request.dump(), true), std::chrono::seconds(120));
    if (!outcome) throw std::runtime_error(method + ": no reply");
    auto reply = json::parse(outcome->body);
    if (!reply.contains("result")) throw std::runtime_error(method + ": " + outcome->body);
    return reply["result"];
}

// Keeps fractions of a microsecond, so short overheads are not rounded to zero.
double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

// Every device shares one Behaviour whose only change is the kAnswerTurnaround turnaround. Each
// Modem sits behind a unique_ptr, so it never moves when the vector grows while its device holds
// the pty's master side.
Modems::Modems(int count) {
    test::FakeFieldDevice::Behaviour soonest;
    soonest.turnaround = kAnswerTurnaround;
    for (int i = 0; i < count; ++i) {
        auto modem = std::make_unique<Modem>();
        modem->device = std::make_unique<test::FakeFieldDevice>(modem->pty.master(), soonest);
        modems.push_back(std::move(modem));
    }
}

// Channel ids equal modem indices over the half-open range [from, to). call throws on the first
// refusal, which leaves the channels opened before it open.
void openChannels(int port, const Modems& modems, int from, int to) {
    for (int id = from; id < to; ++id) {
        const json info = {{"serialPortSettings", {{"name", modems.path(id)}}}, {"masterAddress", 1}};
        call(port, "addChannel", {{"channelType", "HartModem"}, {"channelId", id}, {"channelInfo", info}});
        call(port, "openChannel", {{"channelId", id}});
    }
}

// Each thread writes only its own slots of overheads, firstCounted and lastAnswered, so these need
// no lock; only the failure count is shared, hence atomic.
SendFigures sendBackToBack(int port, int channels, int requests) {
    std::vector<std::vector<double>> overheads(static_cast<std::size_t>(channels));
    std::atomic<long> failures{0};
    std::vector<std::thread> clients;
    // Each channel's own window, from its first counted request to its last reply: the channels
    // start at different points of their cycles, so one window for all would count those offsets.
    std::vector<Clock::time_point> firstCounted(static_cast<std::size_t>(channels));
    std::vector<Clock::time_point> lastAnswered(static_cast<std::size_t>(channels));
    for (int id = 0; id < channels; ++id) {
        clients.emplace_back([&, id] {
            const auto body = json{{"jsonrpc", "2.0"},
                                   {"method", "send"},
                                   {"params", {{"channelId", id}, {"protocolData", {{"command", 0}}}}},
                                   {"id", id}}
                                  .dump();
            // The loop runs requests + 1 times: request 0 is sent but never counted. With requests
            // = 100, each channel sends 101 requests and yields at most 100 samples.
            for (int i = 0; i <= requests; ++i) {
                const auto sent = Clock::now();
                if (i == 1) firstCounted[static_cast<std::size_t>(id)] = sent;
                const auto outcome = exchange(port, rpcRequest(port, body, true), std::chrono::seconds(120));
                const auto took = Clock::now() - sent;
                if (!outcome || outcome->body.find("\"result\"") == std::string::npos) {
                    ++failures;
                } else if (i > 0) {
                    // Overhead is the reply time minus the fixed floor; it is negative when a
                    // reply beats the floor.
                    overheads[static_cast<std::size_t>(id)].push_back(micros(took - kSendFloor));
                }
            }
            // The window ends after the last reply, whether or not that request failed.
            lastAnswered[static_cast<std::size_t>(id)] = Clock::now();
        });
    }
    for (auto& client : clients) client.join();
    SendFigures figures;
    for (std::size_t id = 0; id < overheads.size(); ++id) {
        const auto& samples = overheads[id];
        figures.overheadMicros.insert(figures.overheadMicros.end(), samples.begin(), samples.end());
        // Each channel's rate is its samples over its own window, and the rates are summed: 4
        // channels, each with 100 samples over 2 s, give 200 requests a second.
        const double window = std::chrono::duration<double>(lastAnswered[id] - firstCounted[id]).count();
        if (window > 0) figures.requestsPerSecond += static_cast<double>(samples.size()) / window;
    }
    // Failures include the uncounted request 0 of each channel.
    figures.failures = failures;
    return figures;
}

// Unlike sendBackToBack, the rate here uses one wall-clock window, from before the threads start
// until every thread has joined.
SendFigures bareTimerWaitsOnLoops(int loops, int requests) {
    std::vector<std::vector<double>> overheads(static_cast<std::size_t>(loops));
    std::vector<std::thread> threads;
    const auto started = Clock::now();
    for (int l = 0; l < loops; ++l) {
        threads.emplace_back([&, l] { overheads[static_cast<std::size_t>(l)] = bareTimerWaits(requests); });
    }
    for (auto& thread : threads) thread.join();
    SendFigures figures;
    for (const auto& samples : overheads) {
        figures.overheadMicros.insert(figures.overheadMicros.end(), samples.begin(), samples.end());
    }
    figures.requestsPerSecond = static_cast<double>(figures.overheadMicros.size()) /
                                std::chrono::duration<double>(Clock::now() - started).count();
    return figures;
}

// Each thread has its own io_context and timer. The completion handler re-arms the timer until
// `until` passes, alternating kRt1PrimaryMicros and kHoldMicros and starting with RT1. run()
// returns once no wait is pending, and threadCpuSeconds on that same thread gives the CPU used.
double idleTimerLoopsCpuPercent(int loops, std::chrono::seconds span) {
    std::vector<double> used(static_cast<std::size_t>(loops));
    std::vector<std::thread> threads;
    for (int l = 0; l < loops; ++l) {
        threads.emplace_back([&, l] {
            boost::asio::io_context loop;
            boost::asio::steady_timer timer(loop);
            const auto until = Clock::now() + span;
            const auto cpuAtStart = threadCpuSeconds();
            bool hold = false;
            std::function<void()> arm = [&] {
                timer.expires_after(std::chrono::microseconds(hold ? timing::kHoldMicros : timing::kRt1PrimaryMicros));
                hold = !hold;
                timer.async_wait([&](const std::error_code&) {
                    if (Clock::now() < until) arm();
                });
            };
            arm();
            loop.run();
            used[static_cast<std::size_t>(l)] = threadCpuSeconds() - cpuAtStart;
        });
    }
    for (auto& thread : threads) thread.join();
    double total = 0;
    for (const auto seconds : used) total += seconds;
    // Total CPU seconds over the span, as a percentage of one core: 4 loops using 0.05 s each over
    // 10 s give 2%.
    return 100.0 * total / static_cast<double>(span.count());
}

}  // namespace tarvel::bench
