#pragma once
// What a serial port needs of the operating system beyond plain reads and writes: the path of a
// port name, an exclusive open in binary mode, and the line's queues. The event-loop library
// drives the handle once it is open; RTS and DTR are switched through ModemLines.

#include <cstdint>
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

/// The system path of a port as the port list names it: a name that already is a path
/// (begins with "/") is used unchanged, any other name is looked up under "/dev/".
std::string serialPortPath(const std::string& name);

/// Opens an existing serial device for reading and writing, for this process alone, without
/// making it the controlling terminal: a device that another program holds (or locks) is
/// refused, and the line settings of its holder are left alone. The port is put into binary
/// mode (no line editing, echo or translation; 8 data bits, no parity, receiver on, modem
/// status ignored; speed unchanged) and is ready for non-blocking I/O. Gives the handle, or
/// kInvalidSerialHandle with `error` set, with nothing left open.
SerialHandle openSerialPort(const std::string& path, std::error_code& error);

/// Lets other programs open the device again once this handle is closed. Call it before the
/// handle is closed; failures are ignored.
void releaseSerialPort(SerialHandle handle);

/// releaseSerialPort, then closes the handle; failures are ignored. For a handle that the
/// event-loop library has not taken over.
void closeSerialPort(SerialHandle handle);

/// False for a line speed that the system takes as something else than a speed (0 hangs a
/// Linux terminal up).
bool isApplicableBaudRate(int baudRate);

/// Discards the bytes received but not read, then the bytes written but not sent; failures
/// are ignored.
void purgeSerialPort(SerialHandle handle);

/// Bytes received and waiting to be read; 0 when the system cannot tell.
std::uint32_t serialInputQueueSize(SerialHandle handle);

}  // namespace tarvel::platform
