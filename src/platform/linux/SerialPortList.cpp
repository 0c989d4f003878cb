#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "platform/SerialPortList.h"
#include "platform/linux/SysfsSerialPorts.h"

namespace fs = std::filesystem;

namespace tarvel::platform {
namespace linux_sysfs {
namespace {

// First line of a sysfs attribute without surrounding blanks; nothing when it cannot be read.
std::optional<std::string> readAttribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    const auto notBlank = [](unsigned char c) { return !std::isspace(c); };
    line.erase(std::find_if(line.rbegin(), line.rend(), notBlank).base(), line.end());
    line.erase(line.begin(), std::find_if(line.begin(), line.end(), notBlank));
    return line;
}

std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The nearest ancestor of the port's device that is a USB device (it carries idVendor).
std::optional<fs::path> usbAncestor(const fs::path& device) {
    std::error_code ec;
    fs::path dir = fs::canonical(device, ec);
    if (ec) return std::nullopt;
    while (true) {
        if (fs::exists(dir / "idVendor", ec)) return dir;
        const fs::path parent = dir.parent_path();
        if (parent == dir || parent.empty()) return std::nullopt;
        dir = parent;
    }
}

std::string plainName(const std::string& name) { return "Serial port (" + name + ")"; }

// Names in the order a person looks for them: runs of digits compared as numbers, so ttyS2
// comes before ttyS10 and ttyUSB0 before ttyUSB1; other text byte by byte.
bool naturalLess(const std::string& a, const std::string& b) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (!digit(a[i]) || !digit(b[j])) {
            if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
            continue;
        }
        // Two numbers: without their leading zeros, the shorter is the smaller, then digit by digit.
        while (i < a.size() && a[i] == '0') ++i;
        while (j < b.size() && b[j] == '0') ++j;
        std::size_t endA = i;
        std::size_t endB = j;
        while (endA < a.size() && digit(a[endA])) ++endA;
        while (endB < b.size() && digit(b[endB])) ++endB;
        if (endA - i != endB - j) return endA - i < endB - j;
        const int order = a.compare(i, endA - i, b, j, endB - j);
        if (order != 0) return order < 0;
        i = endA;
        j = endB;
    }
    if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
    return a < b;  // equal but for leading zeros: any fixed order
}

SerialPortEntry describe(const fs::path& entry, const std::string& name) {
    SerialPortEntry port{"/dev/" + name, {}, {}};
    const fs::path device = entry / "device";
    if (const auto usb = usbAncestor(device)) {
        const auto text = [&](const char* attribute) {
            return readAttribute(*usb / attribute).value_or(std::string());
        };
        std::string label = text("manufacturer");
        const std::string product = text("product");
        if (!label.empty() && !product.empty()) label += ' ';
        label += product;
        port.friendlyName = label.empty() ? plainName(name) : label + " (" + name + ")";
        // The Windows form of the id, so clients that recognise modems by VID/PID keep working.
        port.hardwareId = "USB\\VID_" + upper(text("idVendor")) + "&PID_" + upper(text("idProduct")) +
                          "&REV_" + upper(text("bcdDevice"));
        return port;
    }
    // The kernel's driver names ("port", "serial8250", "pl011") mean nothing to a technician.
    port.friendlyName = plainName(name);
    return port;
}

bool isSerialPort(const fs::path& entry, const std::string& name) {
    std::error_code ec;
    // Virtual terminals and pseudo-terminals have no device behind them.
    if (!fs::exists(entry / "device", ec)) return false;
    if (name.find("LPT") != std::string::npos) return false;
    // Placeholder 8250 ports the kernel reserves without hardware report type 0.
    const auto type = readAttribute(entry / "type");
    return !(type && *type == "0");
}

}  // namespace

std::vector<SerialPortEntry> listSerialPorts(const fs::path& classTty) {
    std::vector<SerialPortEntry> ports;
    std::error_code ec;
    fs::directory_iterator it(classTty, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (isSerialPort(it->path(), name)) ports.push_back(describe(it->path(), name));
    }
    std::sort(ports.begin(), ports.end(),
              [](const auto& a, const auto& b) { return naturalLess(a.portName, b.portName); });
    return ports;
}

}  // namespace linux_sysfs

std::vector<SerialPortEntry> listSerialPorts() { return linux_sysfs::listSerialPorts("/sys/class/tty"); }

}  // namespace tarvel::platform
