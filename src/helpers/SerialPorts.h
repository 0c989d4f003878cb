#pragma once
// The serial ports present on the machine, asked afresh on every call.

#include <vector>

#include "platform/SerialPortList.h"

namespace tarvel::helpers {

/// One listed port: portName, friendlyName, hardwareId (UTF-8); the communication server
/// answers them as "name", "info", "id".
using SerialPortInfo = platform::SerialPortEntry;

/// Raises nothing: a machine without ports, or one that cannot be asked, gives an empty list.
std::vector<SerialPortInfo> enumerateSerialPorts();

}  // namespace tarvel::helpers
