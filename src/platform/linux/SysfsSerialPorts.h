#pragma once
// The Linux listing reads sysfs; the root is a parameter so tests can build a fake tree.

#include <filesystem>
#include <vector>

#include "platform/SerialPortList.h"

namespace tarvel::platform::linux_sysfs {

/// Lists the tty entries below `classTty` (normally "/sys/class/tty") that are real serial
/// ports, sorted by name with numbers compared as numbers (ttyS2 before ttyS10). A missing or
/// unreadable root gives an empty list.
std::vector<SerialPortEntry> listSerialPorts(const std::filesystem::path& classTty);

}  // namespace tarvel::platform::linux_sysfs
