#pragma once
// What the machine itself adds to a HART request: the waits the data link's timers set for one
// request, run on a bare timer of the event-loop library. The send benchmarks measure beside it.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "communication/hart/HartTiming.h"

namespace tarvel::bench {

namespace timing = communication_server::hart_modem::timing;

/// How soon the simulated instruments of the benchmarks answer once a request's last byte is on
/// the line: a real one cannot answer earlier, and what reaches the port before is no answer.
inline constexpr std::chrono::microseconds kAnswerTurnaround{20000};

/// The floor of a request to such an instrument: RT2 after the previous answer, then 5 preambles
/// and 5 bytes on the line, then the turnaround.
inline constexpr std::chrono::microseconds kSendFloor{timing::kRt2Micros + 10 * timing::kCharacterMicros +
                                                      kAnswerTurnaround.count()};

/// The same three waits, back to back, `requests` times on a loop of the caller's: each one's
/// lateness beyond the floor, in microseconds.
inline std::vector<double> bareTimerWaits(int requests) {
    using Clock = std::chrono::steady_clock;
    boost::asio::io_context loop;
    boost::asio::steady_timer timer(loop);
    std::vector<double> overheads;
    for (int i = 0; i < requests; ++i) {
        const auto sent = Clock::now();
        for (const auto wait : {std::chrono::microseconds(timing::kRt2Micros),
                                std::chrono::microseconds(10 * timing::kCharacterMicros), kAnswerTurnaround}) {
            timer.expires_after(wait);
            timer.wait();
        }
        overheads.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent - kSendFloor).count());
    }
    return overheads;
}

/// The value below which a share `p` (0 to 1) of `values` lie; 0 for none.
inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::max(0.0, std::ceil(p * static_cast<double>(values.size())) - 1));
    return values[std::min(rank, values.size() - 1)];
}

}  // namespace tarvel::bench
