#pragma once
// What a serial port needs of the operating system beyond plain reads and writes: the path of a
// port name, an exclusive open in binary mode, the line speed, and the line's queues. The
// event-loop library drives the handle once it is open; RTS and DTR are switched through
// ModemLines.

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

namespace tarvel::platform {

#ifdef _WIN32
using SerialHandle = void*;
inline const SerialHandle kInvalidSerialHandle = reinterpret_cast<void*>(-1);
#else
using SerialHandle = int;
inline constexpr SerialHandle kInvalidSerialHandle = -1;
#endif

/// The line settings a device had before this process opened it. Only this layer looks inside.
struct LineSettings;
using SavedLineSettings = std::shared_ptr<const LineSettings>;

/// The system path of a port as the port list names it: a name that already is a path
/// (begins with "/") is used unchanged, any other name is looked up under "/dev/".
std::string serialPortPath(const std::string& name);

/// Opens an existing serial device for reading and writing, for this process alone, without
/// making it the controlling terminal: a device that another program holds (or locks) is
/// refused, and the line settings of its holder are left alone. The process's own controlling
/// terminal (the console the server runs in, under whatever name) is refused with
/// device_or_resource_busy: raw mode there would leave the user's shell without Ctrl+C. The
/// line settings found are kept in `saved`, then the port is put into binary mode (no line
/// editing, echo or translation; 8 data bits, no parity, receiver on, modem status ignored;
/// speed unchanged) and made ready for non-blocking I/O. Gives the handle, or
/// kInvalidSerialHandle with `error` set (the system's reason), with nothing left open.
SerialHandle openSerialPort(const std::string& path, SavedLineSettings& saved, std::error_code& error);

/// Puts back the line settings `saved` at the open (if any) and lets other programs open the
/// device again once this handle is closed. Call it before the handle is closed; failures are
/// ignored.
void releaseSerialPort(SerialHandle handle, const SavedLineSettings& saved);

/// releaseSerialPort, then closes the handle; failures are ignored. For a handle that the
/// event-loop library has not taken over.
void closeSerialPort(SerialHandle handle, const SavedLineSettings& saved);

/// Sets the line speed in bit/s, any rate the device supports, also one without a standard
/// constant (64 bit/s). 0 and below are refused with invalid_argument: speed 0 hangs the line up.
std::error_code setSerialBaudRate(SerialHandle handle, int baudRate);

/// Discards the bytes received but not read, then the bytes written but not sent; failures
/// are ignored.
void purgeSerialPort(SerialHandle handle);

/// Bytes received and waiting to be read; 0 when the system cannot tell.
std::uint32_t serialInputQueueSize(SerialHandle handle);

}  // namespace tarvel::platform
