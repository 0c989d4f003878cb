#include "platform/SerialPort.h"

#include <windows.h>

#include "platform/TextCodec.h"

namespace tarvel::platform {

struct LineSettings {
    DCB state{};
    COMMTIMEOUTS timeouts{};
};

namespace {

// The system's own code: its text ("Access is denied" for a port another program holds) is
// what the log shows the user.
std::error_code lastError() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

bool readState(HANDLE handle, DCB& state) {
    state = DCB{};
    state.DCBlength = sizeof state;
    return ::GetCommState(handle, &state) != FALSE;
}

// Binary mode as the event-loop library sets it up when it opens a port itself: 9600 bit/s,
// 8 data bits, no parity, one stop bit, no flow control, DTR and RTS off; a read completes as
// soon as one byte has arrived, writes have no time limit.
bool prepare(HANDLE handle, LineSettings& found) {
    if (!readState(handle, found.state) || !::GetCommTimeouts(handle, &found.timeouts)) return false;
    DCB state = found.state;
    state.fBinary = TRUE;
    state.fNull = FALSE;
    state.fAbortOnError = FALSE;
    state.BaudRate = CBR_9600;
    state.ByteSize = 8;
    state.fOutxCtsFlow = FALSE;
    state.fOutxDsrFlow = FALSE;
    state.fDtrControl = DTR_CONTROL_DISABLE;
    state.fDsrSensitivity = FALSE;
    state.fOutX = FALSE;
    state.fInX = FALSE;
    state.fRtsControl = RTS_CONTROL_DISABLE;
    state.fParity = FALSE;
    state.Parity = NOPARITY;
    state.StopBits = ONESTOPBIT;
    if (!::SetCommState(handle, &state)) return false;
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 1;
    return ::SetCommTimeouts(handle, &timeouts) != FALSE;
}

}  // namespace

std::string serialPortPath(const std::string& name) {
    return !name.empty() && name.front() == '\\' ? name : "\\\\.\\" + name;
}

SerialHandle openSerialPort(const std::string& path, SavedLineSettings& saved, std::error_code& error) {
    saved.reset();
    // No sharing: a port that another program holds is refused (access denied), and no other
    // program gets in while we hold it. Overlapped, for the event loop's completion port.
    const HANDLE handle = ::CreateFileW(multiByteToWide(path, kCodePageUtf8).c_str(), GENERIC_READ | GENERIC_WRITE,
                                        0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = lastError();
        return kInvalidSerialHandle;
    }
    auto found = std::make_shared<LineSettings>();
    if (!prepare(handle, *found)) {
        error = lastError();
        ::CloseHandle(handle);  // nothing was changed, or the port was ours to change
        return kInvalidSerialHandle;
    }
    saved = std::move(found);
    error.clear();
    return handle;
}

void releaseSerialPort(SerialHandle handle, const SavedLineSettings& saved) {
    if (!saved) return;
    DCB state = saved->state;
    COMMTIMEOUTS timeouts = saved->timeouts;
    (void)::SetCommState(handle, &state);
    (void)::SetCommTimeouts(handle, &timeouts);
}

void closeSerialPort(SerialHandle handle, const SavedLineSettings& saved) {
    releaseSerialPort(handle, saved);
    ::CloseHandle(handle);
}

std::error_code setSerialBaudRate(SerialHandle handle, int baudRate) {
    if (baudRate <= 0) return std::make_error_code(std::errc::invalid_argument);
    DCB state;
    if (!readState(handle, state)) return lastError();
    state.BaudRate = static_cast<DWORD>(baudRate);
    if (!::SetCommState(handle, &state)) return lastError();
    return {};
}

void purgeSerialPort(SerialHandle handle) {
    (void)::PurgeComm(handle, PURGE_RXCLEAR);
    (void)::PurgeComm(handle, PURGE_TXCLEAR);
}

std::uint32_t serialInputQueueSize(SerialHandle handle) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(handle, &errors, &status)) return 0;
    return status.cbInQue;
}

}  // namespace tarvel::platform
