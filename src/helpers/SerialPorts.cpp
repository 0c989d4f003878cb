#include "helpers/SerialPorts.h"

#include "platform/SerialPortList.h"

namespace tarvel::helpers {

std::vector<SerialPortInfo> enumerateSerialPorts() {
    std::vector<SerialPortInfo> ports;
    for (auto& entry : platform::listSerialPorts()) {
        ports.push_back({std::move(entry.portName), std::move(entry.friendlyName), std::move(entry.hardwareId)});
    }
    return ports;
}

}  // namespace tarvel::helpers
