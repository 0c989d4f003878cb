/*
 * Passes the platform's port list on unchanged, asked afresh on each call.
 */
#include "helpers/SerialPorts.h"

namespace tarvel::helpers {

std::vector<SerialPortInfo> enumerateSerialPorts() { return platform::listSerialPorts(); }

}  // namespace tarvel::helpers
