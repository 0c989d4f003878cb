#pragma once
// A serial port under a channel: opened exclusively with a channel's serial settings, closed,
// with its failed transfers counted and its modem-control lines switched. Use it only on the
// thread of the event loop it is bound to.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>

#include "communication/hart/IoErrorCounter.h"
#include "communication/hart/SerialPortSettings.h"
#include "platform/ModemLines.h"
#include "platform/SerialPort.h"

namespace tarvel::communication_server::comm_port {

class CommPortWrapper {
public:
    /// A closed port on `loop`; `modemLines` switches RTS and DTR (the system's unless a test
    /// records them).
    explicit CommPortWrapper(boost::asio::io_context& loop,
                             std::shared_ptr<platform::ModemLines> modemLines = platform::systemModemLines());
    /// Closes the port if it is open; errors are ignored.
    virtual ~CommPortWrapper();
    CommPortWrapper(const CommPortWrapper&) = delete;
    CommPortWrapper& operator=(const CommPortWrapper&) = delete;

    /// Opens the port named by the settings (as platform::serialPortPath makes its path)
    /// for this process alone and applies baud rate, byte size, parity, stop bits and flow
    /// control in that order. Throws std::system_error: CommunicationServer 9 when already open,
    /// Generic 3 for a setting outside its table (nothing opened), CommunicationServer 6 when the
    /// port cannot be opened (missing, not permitted, held by another program, or the server's
    /// own terminal; the system's reason goes to the "HartDriver" log), CommunicationServer 7
    /// when a line setting is refused (the port is closed again, the error counter untouched;
    /// one and a half stop bits always are on Linux). On success the error counter is reset.
    void open(const SerialPortSettings& settings);
    /// Puts the line settings back as the open found them and closes the port. Throws
    /// CommunicationServer 10 when closed, 8 when closing fails (the port counts as closed all
    /// the same); on success the error counter is reset.
    void close();
    bool isOpen() const;
    /// False once too many transfers in a row have failed.
    bool isHealthy() const;
    /// The name of the last successful open; empty before.
    std::string getPortName() const;

    /// Raise (on) or drop RTS / DTR; 1 on success, 0 on failure (a closed port fails); never throw.
    int setRts(bool on);
    int setDtr(bool on);
    /// Discards received, then unsent bytes; failures ignored.
    void purge();
    /// Bytes received and not read yet; 0 when the system cannot tell.
    std::uint32_t inputQueueSize();

protected:
    boost::asio::serial_port& serialPort();

    IoErrorCounter ioErrorCounter;

private:
    struct LineSettings;
    void closePort(boost::system::error_code& error);
    boost::system::error_code applyLineSettings(const LineSettings& line);

    boost::asio::serial_port port;
    /// What the line was set to before our open; every close puts it back.
    platform::SavedLineSettings savedLine;
    std::string portName;
    std::shared_ptr<platform::ModemLines> modemLines;
};

}  // namespace tarvel::communication_server::comm_port
