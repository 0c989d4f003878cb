/*
 * Builds a small sysfs tree in a temporary folder and checks what listSerialPorts makes of it. The
 * fixture creates class/tty/<name> folders, optionally with a "device" directory link into
 * devices/ and a "type" file, and can write USB attribute files into a device folder above the
 * tty. Each test plants entries, lists the class/tty folder and compares port names, friendly
 * names and hardware ids. Together, the tests pin down which entries are dropped, how ports are
 * named and identified, how they are sorted, and what happens with a missing or empty root.
 */
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/SysfsSerialPorts.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using tarvel::platform::SerialPortEntry;
using tarvel::platform::linux_sysfs::listSerialPorts;

// Parent folders are created so attribute files can sit at any depth; the trailing newline is
// kept, and the expected ids have none, so the lister has to strip it.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
}

// A small sysfs: class/tty/<name> entries whose "device" links point into devices/.
class FakeSysfs : public ::testing::Test {
protected:
    fs::path classTty() const { return dir / "class" / "tty"; }

    // An empty device path leaves the entry without a "device" link, as tty0 has here; a null type
    // writes no "type" file.
    void addTty(const std::string& name, const fs::path& device, const char* type = nullptr) {
        const fs::path entry = classTty() / name;
        fs::create_directories(entry);
        if (!device.empty()) {
            fs::create_directories(device);
            fs::create_directory_symlink(device, entry / "device");
        }
        if (type) write(entry / "type", type);
    }

    // The attributes go in the USB device folder, but the returned path is its interface folder
    // "<id>:1.0", one level below, so the lister must find them in an ancestor of the tty's
    // device.
    fs::path usbDevice(const std::string& id) {
        const fs::path usb = dir / "devices" / "pci0000:00" / "usb1" / id;
        write(usb / "idVendor", "0403");
        write(usb / "idProduct", "6001");
        write(usb / "bcdDevice", "0600");
        write(usb / "manufacturer", "FTDI");
        write(usb / "product", "FT232R USB UART");
        return usb / (id + ":1.0");
    }

    tarvel::test::TempDir dir;
};

// Of six entries, three are listed: ttyS1 with type "0", tty0 with no device and ttyLPT0 are
// dropped. The USB port's id joins idVendor, idProduct and bcdDevice as
// "USB\VID_0403&PID_6001&REV_0600", and its name joins manufacturer and product.
TEST_F(FakeSysfs, ListsRealPortsSortedWithTheirIdentity) {
    addTty("ttyUSB0", usbDevice("1-1") / "ttyUSB0");
    const fs::path platformDevice = dir / "devices" / "platform" / "serial8250" / "tty" / "ttyS0";
    addTty("ttyS0", platformDevice, "4");
    fs::create_directories(dir / "drivers" / "serial8250");
    fs::create_directory_symlink(dir / "drivers" / "serial8250", platformDevice / "driver");
    addTty("ttyS1", dir / "devices" / "platform" / "serial8250" / "tty" / "ttyS1", "0");  // placeholder
    addTty("tty0", {});                                                                 // virtual console
    addTty("ttyLPT0", dir / "devices" / "lp" / "ttyLPT0");
    addTty("ttyAMA0", dir / "devices" / "amba" / "ttyAMA0");  // no driver link, no type

    const auto ports = listSerialPorts(classTty());
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].portName, "/dev/ttyAMA0");
    EXPECT_EQ(ports[0].friendlyName, "Serial port (ttyAMA0)");
    EXPECT_EQ(ports[0].hardwareId, "");
    EXPECT_EQ(ports[1].portName, "/dev/ttyS0");
    EXPECT_EQ(ports[1].friendlyName, "Serial port (ttyS0)");  // not the driver's name
    EXPECT_EQ(ports[1].hardwareId, "");
    EXPECT_EQ(ports[2].portName, "/dev/ttyUSB0");
    EXPECT_EQ(ports[2].friendlyName, "FTDI FT232R USB UART (ttyUSB0)");
    EXPECT_EQ(ports[2].hardwareId, "USB\\VID_0403&PID_6001&REV_0600");
}

// Lowercase "1a86" comes back as "1A86"; with no manufacturer or product file, the generic name is
// used.
TEST_F(FakeSysfs, HexIdsAreUpperCase) {
    const fs::path usb = dir / "devices" / "usb2" / "2-1";
    write(usb / "idVendor", "1a86");
    write(usb / "idProduct", "7523");
    write(usb / "bcdDevice", "0264");
    addTty("ttyUSB3", usb / "2-1:1.0" / "ttyUSB3");

    const auto ports = listSerialPorts(classTty());
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].hardwareId, "USB\\VID_1A86&PID_7523&REV_0264");
    EXPECT_EQ(ports[0].friendlyName, "Serial port (ttyUSB3)");  // no manufacturer or product to show
}

// Numbers in names are compared as numbers, so a person finds ttyS10 after ttyS9.
TEST_F(FakeSysfs, SortsNumbersInNamesAsNumbers) {
    // ttyS2, ttyS2a and ttyS02x all sort after ttyS1 and before ttyS9, so "02" counts as 2 and not
    // as text.
    const char* const names[] = {"ttyUSB10", "ttyS10", "ttyUSB1", "ttyS2", "ttyACM0", "ttyS1", "ttyUSB0", "ttyS9",
                                 "ttyS0", "ttyUSB2", "ttyS02x", "ttyS2a"};
    for (const char* name : names) addTty(name, dir / "devices" / "platform" / name);

    std::vector<std::string> listed;
    // substr(5) drops the "/dev/" prefix.
    for (const auto& port : listSerialPorts(classTty())) listed.push_back(port.portName.substr(5));
    EXPECT_EQ(listed, (std::vector<std::string>{"ttyACM0", "ttyS0", "ttyS1", "ttyS2", "ttyS2a", "ttyS02x", "ttyS9",
                                                "ttyS10", "ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyUSB10"}));
}

// Both a root that does not exist and an empty class/tty give an empty list rather than an error.
TEST_F(FakeSysfs, MissingRootGivesNoPorts) {
    EXPECT_TRUE(listSerialPorts(dir / "nothing" / "here").empty());
    fs::create_directories(classTty());
    EXPECT_TRUE(listSerialPorts(classTty()).empty());
}

}  // namespace
