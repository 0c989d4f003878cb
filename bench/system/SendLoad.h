#pragma once
// HART channels of the whole-system benchmark: pseudo-terminals with the simulated instrument at
// the far end, answering as soon as a real one could (the request's line time, then a short
// turnaround), and "send" of command 0 through the server, back to back on each channel. A
// request takes the RT2 wait after the previous answer, its transmission wait (10 characters)
// and the turnaround; the time from request to reply beyond that floor is what the system adds.
//
// The baselines run the same waits on bare timers of the event-loop library, one loop a channel:
// what the machine itself adds (timer lateness, thread wake-up), and what the wake-ups of idle
// channels cost.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "communication/hart/HartTiming.h"
#include "support/FakeFieldDevice.h"
#include "support/PseudoTerminal.h"
#include "TimerBaseline.h"

namespace tarvel::bench {

/// Pseudo-terminals, each with an instrument that answers as soon as a real one could.
class Modems {
public:
    explicit Modems(int count);
    const std::string& path(int index) const { return modems[static_cast<std::size_t>(index)]->pty.path(); }

private:
    struct Modem {
        test::PseudoTerminal pty;
        std::unique_ptr<test::FakeFieldDevice> device;
    };
    std::vector<std::unique_ptr<Modem>> modems;
};

/// Adds and opens channels `from` to `to` - 1 on the modems' ports, as primary master; throws
/// when one is refused.
void openChannels(int port, const Modems& modems, int from, int to);

struct SendFigures {
    std::vector<double> overheadMicros;  ///< per request beyond the floor
    double requestsPerSecond = 0;        ///< the sum of each channel's rate over its own window
    long failures = 0;
};

/// `requests` sends of command 0 on each of channels 0 to count - 1 at once, each channel's
/// back to back; the first of each channel (after the listening that follows its opening) is
/// not counted.
SendFigures sendBackToBack(int port, int channels, int requests);

/// The baseline: the same two waits on a timer, back to back, on `loops` event loops at once.
SendFigures bareTimerWaitsOnLoops(int loops, int requests);

/// The baseline of idle channels: `loops` event loops on threads of their own, each waiting RT1
/// and then the hold time, over and over, as an idle primary master's data link does; their CPU
/// time over `span`, in percent of one core.
double idleTimerLoopsCpuPercent(int loops, std::chrono::seconds span);

}  // namespace tarvel::bench
