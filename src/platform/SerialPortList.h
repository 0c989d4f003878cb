#pragma once
// The serial ports present on the machine.

#include <string>
#include <vector>

namespace tarvel::platform {

/// One present serial port, three UTF-8 texts.
struct SerialPortEntry {
    std::string portName;      ///< the name under which the port is opened
    std::string friendlyName;  ///< what the system shows the user for it; may be empty
    std::string hardwareId;    ///< e.g. "USB\VID_0403&PID_6001&REV_0600"; may be empty
};

/// Asks the system afresh on every call; raises nothing (no ports gives an empty list).
std::vector<SerialPortEntry> listSerialPorts();

}  // namespace tarvel::platform
