#include "platform/SerialPortList.h"

#include <windows.h>
// clang-format off: initguid.h first makes devguid.h define the class GUIDs, not just declare them.
#include <initguid.h>
#include <devguid.h>
// clang-format on
#include <setupapi.h>

#include "platform/TextCodec.h"

namespace tarvel::platform {
namespace {

// 256 UTF-16 units each, of which the system is offered 256 bytes: a text of more than 127
// characters does not fit and counts as unreadable.
constexpr DWORD kBufferUnits = 256;
constexpr DWORD kOfferedBytes = 256;

// The text stored, up to its first NUL or the end of the bytes stored.
std::string textOf(const wchar_t* buffer, DWORD storedBytes) {
    const std::size_t units = storedBytes / sizeof(wchar_t);
    std::size_t length = 0;
    while (length < units && buffer[length] != L'\0') ++length;
    return wideToMultiByte(std::wstring_view(buffer, length), kCodePageUtf8);
}

// A string property, or a list of strings of which the first is taken; empty when it cannot be
// read or is empty.
std::string propertyOf(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property, wchar_t* buffer) {
    DWORD stored = 0;
    if (!::SetupDiGetDeviceRegistryPropertyW(devices, &device, property, nullptr, reinterpret_cast<BYTE*>(buffer),
                                             kOfferedBytes, &stored) ||
        stored == 0) {
        return {};
    }
    return textOf(buffer, stored);
}

}  // namespace

std::vector<SerialPortEntry> listSerialPorts() {
    std::vector<SerialPortEntry> ports;
    const HDEVINFO devices = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) return ports;

    wchar_t name[kBufferUnits];
    wchar_t friendly[kBufferUnits];
    wchar_t hardware[kBufferUnits];
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        const HKEY key = ::SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) continue;
        DWORD stored = kOfferedBytes;
        const LSTATUS status =
            ::RegQueryValueExW(key, L"PortName", nullptr, nullptr, reinterpret_cast<BYTE*>(name), &stored);
        ::RegCloseKey(key);
        if (status != ERROR_SUCCESS) continue;

        SerialPortEntry port;
        port.portName = textOf(name, stored);
        if (port.portName.find("LPT") != std::string::npos) continue;  // a parallel port of the class
        port.friendlyName = propertyOf(devices, device, SPDRP_FRIENDLYNAME, friendly);
        port.hardwareId = propertyOf(devices, device, SPDRP_HARDWAREID, hardware);
        ports.push_back(std::move(port));
    }
    ::SetupDiDestroyDeviceInfoList(devices);
    return ports;
}

}  // namespace tarvel::platform
