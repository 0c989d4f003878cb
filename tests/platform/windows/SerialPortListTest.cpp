// The serial-port listing over devices of the ports class that the test registers itself, as a
// driver's installation would (wine starts with none), and removes again.

#include <windows.h>
// clang-format off
#include <initguid.h>
#include <devguid.h>
// clang-format on
#include <setupapi.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/SerialPortList.h"

namespace {

using tarvel::platform::listSerialPorts;
using tarvel::platform::SerialPortEntry;

// Owns a device-info set of the ports class. Every device that add registers is kept in `added`,
// so the destructor removes it from the system before the set is destroyed.
class RegisteredPorts {
public:
    RegisteredPorts() : devices(::SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr)) {}
    ~RegisteredPorts() {
        for (auto& device : added) ::SetupDiRemoveDevice(devices, &device);
        ::SetupDiDestroyDeviceInfoList(devices);
    }
    // Copies are deleted because two copies would remove the same devices and destroy the same
    // list twice.
    RegisteredPorts(const RegisteredPorts&) = delete;
    RegisteredPorts& operator=(const RegisteredPorts&) = delete;

    /// A present device of the ports class; what is missing is not set. `hardwareIds` holds the
    /// ids separated by '|'.
    bool add(const std::optional<std::wstring>& portName, const std::optional<std::wstring>& friendlyName,
             const std::wstring& hardwareIds) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        // DICD_GENERATE_ID has the system make a unique instance id from the base name, so
        // repeated calls with the same name create distinct devices.
        if (!::SetupDiCreateDeviceInfoW(devices, L"ZEFTESTPORT", &GUID_DEVCLASS_PORTS, nullptr, nullptr,
                                        DICD_GENERATE_ID, &device)) {
            return false;
        }
        // The hardware ids form a multi-string. Each '|' becomes a terminator, and two more nulls
        // end the last id and then the list. For example, "A|B" becomes A\0B\0\0: 5 units, or 10
        // bytes.
        std::wstring multi = hardwareIds;
        std::replace(multi.begin(), multi.end(), L'|', L'\0');
        multi.append(2, L'\0');
        bool ok = ::SetupDiSetDeviceRegistryPropertyW(devices, &device, SPDRP_HARDWAREID,
                                                      reinterpret_cast<const BYTE*>(multi.data()),
                                                      static_cast<DWORD>(multi.size() * sizeof(wchar_t)));
        // The friendly name is set only when one is given. Each step after the first failure is
        // skipped through `ok`.
        if (ok && friendlyName) ok = setText(device, SPDRP_FRIENDLYNAME, *friendlyName);
        ok = ok && ::SetupDiRegisterDeviceInfo(devices, &device, 0, nullptr, nullptr, nullptr);
        // The device is recorded as soon as it is registered, so one whose PortName write fails
        // below is still removed by the destructor.
        if (ok) added.push_back(device);
        if (ok && portName) {
            // PortName goes into the device's hardware registry key. The byte count includes the
            // terminator, so "COM42" takes 6 units, or 12 bytes. The key is closed whether or not
            // the write succeeded.
            const HKEY key = ::SetupDiCreateDevRegKeyW(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
            ok = key != INVALID_HANDLE_VALUE &&
                 ::RegSetValueExW(key, L"PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(portName->c_str()),
                                  static_cast<DWORD>((portName->size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
            if (key != INVALID_HANDLE_VALUE) ::RegCloseKey(key);
        }
        return ok;
    }

private:
    // The text is written with its terminator: (size + 1) units of wchar_t.
    bool setText(SP_DEVINFO_DATA& device, DWORD property, const std::wstring& text) {
        return ::SetupDiSetDeviceRegistryPropertyW(devices, &device, property, reinterpret_cast<const BYTE*>(text.c_str()),
                                                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }

    HDEVINFO devices;
    std::vector<SP_DEVINFO_DATA> added;
};

// Returns the first listed entry with that port name, or nullopt when none has it.
std::optional<SerialPortEntry> listed(const std::vector<SerialPortEntry>& ports, const std::string& portName) {
    for (const auto& port : ports) {
        if (port.portName == portName) return port;
    }
    return std::nullopt;
}

// The ports' texts are read into 256 UTF-16 units of which 256 bytes are offered: 127 characters
// and the terminator fit, one more does not.
TEST(SerialPortList, NameFriendlyNameAndFirstHardwareIdOfThePortsClass) {
    // Each friendly name below is "(COMnn) " (8 characters) plus this fill. 8 + 119 = 127
    // characters fit, so COM45 keeps its name. 8 + 120 = 128 do not, so COM46 is expected with an
    // empty friendly name.
    const std::wstring fits(127 - 8, L'n');
    const std::wstring tooLong(128 - 8, L'n');
    RegisteredPorts registered;
    ASSERT_TRUE(registered.add(L"COM42", L"Test port (COM42)", L"ZEF\\PORT42|ROOT\\PORTS"));
    ASSERT_TRUE(registered.add(L"COM43", L"\u041f\u043e\u0440\u0442 (COM43)", L"ZEF\\PORT43"));
    ASSERT_TRUE(registered.add(L"COM44", std::nullopt, L"ZEF\\PORT44"));
    ASSERT_TRUE(registered.add(L"COM45", L"(COM45) " + fits, L"ZEF\\PORT45"));
    ASSERT_TRUE(registered.add(L"COM46", L"(COM46) " + tooLong, L"ZEF\\PORT46"));
    ASSERT_TRUE(registered.add(L"LPT3", L"Printer port (LPT3)", L"ZEF\\LPT3"));
    // This device has no port name, and the next has a 128-character one ("COM" plus 125 nines).
    // Neither has a row in cases. The loop at the end requires every listed name to be non-empty
    // and shorter than 128, so both must be left out.
    ASSERT_TRUE(registered.add(std::nullopt, L"No port name", L"ZEF\\NONAME"));
    ASSERT_TRUE(registered.add(L"COM" + std::wstring(125, L'9'), L"Long name", L"ZEF\\LONGNAME"));

    const auto ports = listSerialPorts();
    // An entry of nullopt means the port must not be listed. LPT3 is registered in the same class
    // but is expected to be absent.
    const struct {
        const char* portName;
        std::optional<SerialPortEntry> entry;
    } cases[] = {
        {"COM42", SerialPortEntry{"COM42", "Test port (COM42)", "ZEF\\PORT42"}},
        {"COM43", SerialPortEntry{"COM43", "\xD0\x9F\xD0\xBE\xD1\x80\xD1\x82 (COM43)", "ZEF\\PORT43"}},
        {"COM44", SerialPortEntry{"COM44", "", "ZEF\\PORT44"}},
        {"COM45", SerialPortEntry{"COM45", "(COM45) " + std::string(fits.size(), 'n'), "ZEF\\PORT45"}},
        {"COM46", SerialPortEntry{"COM46", "", "ZEF\\PORT46"}},
        {"LPT3", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.portName);
        const auto found = listed(ports, c.portName);
        // Stops the test when presence differs, because the lines below dereference both
        // optionals.
        ASSERT_EQ(found.has_value(), c.entry.has_value());
        if (!found) continue;
        EXPECT_EQ(found->friendlyName, c.entry->friendlyName);
        EXPECT_EQ(found->hardwareId, c.entry->hardwareId);
    }
    // This loop covers every listed port, including any the machine already had.
    for (const auto& port : ports) {
        EXPECT_FALSE(port.portName.empty());
        EXPECT_EQ(port.portName.find("LPT"), std::string::npos);
        EXPECT_LT(port.portName.size(), 128u);
    }
}

}  // namespace
