#pragma once
// The serial ports present on the machine, asked afresh on every call.

#include <string>
#include <vector>

namespace tarvel::helpers {

/// One listed port; the communication server answers the fields as "name", "info", "id".
struct SerialPortInfo {
    std::string portName;      ///< the name under which the port is opened
    std::string friendlyName;  ///< may be empty
    std::string hardwareId;    ///< the first hardware id, e.g. "USB\VID_0403&PID_6001&REV_0600"; may be empty
};

/// Raises nothing: a machine without ports, or one that cannot be asked, gives an empty list.
std::vector<SerialPortInfo> enumerateSerialPorts();

}  // namespace tarvel::helpers
