#pragma once
// A pseudo-terminal has no modem lines: this records how they would have been switched, with
// the time of each switch. Switched on the channel's loop thread, read by the test's.

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ModemLines.h"

namespace tarvel::test {

class RecordingModemLines final : public platform::ModemLines {
public:
    struct Switch {
        std::string line;  ///< "RTS+", "RTS-", "DTR+" or "DTR-"
        std::chrono::steady_clock::time_point time;
    };

    int setRts(platform::SerialHandle, bool on) override { return record(on ? "RTS+" : "RTS-"); }
    int setDtr(platform::SerialHandle, bool on) override { return record(on ? "DTR+" : "DTR-"); }

    /// The switches so far, oldest first, as "DTR+", "RTS-", ...
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> lines;
        for (const auto& made : switches) lines.push_back(made.line);
        return lines;
    }
    std::vector<Switch> timedCalls() const {
        std::lock_guard<std::mutex> lock(mutex);
        return switches;
    }

private:
    int record(const char* line) {
        std::lock_guard<std::mutex> lock(mutex);
        switches.push_back({line, std::chrono::steady_clock::now()});
        return 1;
    }

    mutable std::mutex mutex;
    std::vector<Switch> switches;
};

}  // namespace tarvel::test
