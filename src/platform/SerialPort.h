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

/// The system path of a port as the port list names it. Linux: a name that already is a path
/// (begins with "/") is used unchanged, any other name is looked up under "/dev/". Windows: a
/// name that begins with a backslash is used unchanged, any other gets the device prefix
/// ("COM3" is "\\.\COM3").
std::string serialPortPath(const std::string& name);

/// Opens an existing serial device for reading and writing, for this process alone: a device
/// that another program holds (or locks) is refused, and the line settings of its holder are
/// left alone. The line settings found are kept in `saved`, then the port is put into binary
/// mode and made ready for the event loop. Gives the handle, or kInvalidSerialHandle with
/// `error` set (the system's reason), with nothing left open.
/// - Linux: never made the controlling terminal, and the process's own controlling terminal
///   (the console the server runs in, under whatever name) is refused with
///   device_or_resource_busy: raw mode there would leave the user's shell without Ctrl+C.
///   Binary mode: no line editing, echo or translation; 8 data bits, no parity, receiver on,
///   modem status ignored; speed unchanged; non-blocking.
/// - Windows: opened for overlapped I/O without sharing, then set up as the event-loop library
///   sets up a port it opens itself: 9600 bit/s, 8 data bits, no parity, one stop bit, no flow
///   control, DTR and RTS off, and reads that end as soon as a byte has come.
SerialHandle openSerialPort(const std::string& path, SavedLineSettings& saved, std::error_code& error);

/// Puts back the line settings `saved` at the open (if any) and lets other programs open the
/// device again once this handle is closed (Linux; Windows does that by itself). Call it before
/// the handle is closed; failures are ignored.
void releaseSerialPort(SerialHandle handle, const SavedLineSettings& saved);

/// releaseSerialPort, then closes the handle; failures are ignored. For a handle that the
/// event-loop library has not taken over.
void closeSerialPort(SerialHandle handle, const SavedLineSettings& saved);

/// Sets the line speed in bit/s, any rate the device supports, also one without a standard
/// constant (64 bit/s). 0 and below are refused with invalid_argument: speed 0 hangs a Linux
/// line up.
std::error_code setSerialBaudRate(SerialHandle handle, int baudRate);

/// Discards the bytes received but not read, then the bytes written but not sent; failures
/// are ignored.
void purgeSerialPort(SerialHandle handle);

/// Bytes received and waiting to be read; 0 when the system cannot tell.
std::uint32_t serialInputQueueSize(SerialHandle handle);

}  // namespace tarvel::platform
