#pragma once
// The modem-control lines of a serial port. The only code that switches RTS or DTR goes
// through this interface, so tests can record the switching (pseudo-terminals have no lines).

#include <memory>

#include "platform/SerialPort.h"

namespace tarvel::platform {

class ModemLines {
public:
    virtual ~ModemLines() = default;

    /// Raises (on) or drops RTS of the open port; 1 on success, 0 on failure; never throws.
    virtual int setRts(SerialHandle handle, bool on) = 0;
    /// Raises (on) or drops DTR of the open port; 1 on success, 0 on failure; never throws.
    virtual int setDtr(SerialHandle handle, bool on) = 0;
};

/// The system's switch; stateless, shared by every port.
std::shared_ptr<ModemLines> systemModemLines();

}  // namespace tarvel::platform
