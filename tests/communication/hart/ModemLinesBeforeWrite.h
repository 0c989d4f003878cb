#pragma once
// Modem lines that run a test's step when RTS goes on for a chosen write, on the loop's thread:
// the request is written right after the step returns, so what the step leaves waiting at the
// port is there before the request goes out, however the machine schedules the two sides.

#include <functional>
#include <utility>

#include "platform/ModemLines.h"

namespace tarvel::test {

class ModemLinesBeforeWrite final : public platform::ModemLines {
public:
    using Step = std::function<void(platform::SerialHandle port)>;

    /// `step` runs when RTS goes on for the `write`-th time, counted from 1.
    ModemLinesBeforeWrite(int write, Step step) : write(write), step(std::move(step)) {}

    int setRts(platform::SerialHandle port, bool on) override {
        if (on && ++raised == write) step(port);
        return 1;
    }
    int setDtr(platform::SerialHandle, bool) override { return 1; }

private:
    const int write;
    const Step step;
    int raised = 0;  ///< touched on the loop's thread only
};

}  // namespace tarvel::test
