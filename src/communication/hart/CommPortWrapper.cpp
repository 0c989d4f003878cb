/*
 * Owns one serial port on an asio loop and turns its open and close into "CommunicationServer"
 * errors: open converts and checks every setting before touching the device, opens it through the
 * platform layer with savedLine, hands the handle to asio, then applies the settings, undoing the
 * earlier steps when a later one fails. close and the destructor give the line back before the
 * handle goes.
 */
#include "communication/hart/CommPortWrapper.h"

#include "base/Loggers.h"
#include "communication/CommunicationServerError.h"
#include "platform/SerialPort.h"

namespace tarvel::communication_server::comm_port {

namespace {

// Turns an error value into a thrown std::system_error in the "CommunicationServer" category.
[[noreturn]] void fail(CommunicationServerError error) { throw std::system_error(make_error_code(error)); }

// Each converter covers every enumerator; a value outside them, as a cast integer could be, falls
// through to throwTypeConversionError.
boost::asio::serial_port::parity::type portParity(Parity parity) {
    switch (parity) {
        case Parity::NONE: return boost::asio::serial_port::parity::none;
        case Parity::ODD: return boost::asio::serial_port::parity::odd;
        case Parity::EVEN: return boost::asio::serial_port::parity::even;
    }
    hart_protocol::throwTypeConversionError();
}

boost::asio::serial_port::stop_bits::type portStopBits(StopBits stopBits) {
    switch (stopBits) {
        case StopBits::ONE: return boost::asio::serial_port::stop_bits::one;
        case StopBits::ONE_POINT_FIVE: return boost::asio::serial_port::stop_bits::onepointfive;
        case StopBits::TWO: return boost::asio::serial_port::stop_bits::two;
    }
    hart_protocol::throwTypeConversionError();
}

boost::asio::serial_port::flow_control::type portFlowControlMode(PortFlowControl mode) {
    switch (mode) {
        case PortFlowControl::NONE: return boost::asio::serial_port::flow_control::none;
        case PortFlowControl::SOFTWARE: return boost::asio::serial_port::flow_control::software;
        case PortFlowControl::HARDWARE: return boost::asio::serial_port::flow_control::hardware;
    }
    hart_protocol::throwTypeConversionError();
}

}  // namespace

/// The settings as the port takes them, looked up before anything is opened.
struct CommPortWrapper::LineSettings {
    // The name lookups run in the member order below, and the baud rate and byte size are checked
    // against their allowed tables afterwards; any failure throws before open has touched a
    // device, so the port stays closed.
    explicit LineSettings(const SerialPortSettings& settings)
        : baudRate(settings.baudRate),
          byteSize(static_cast<unsigned>(settings.byteSize)),
          parity(portParity(hart_protocol::valueOf(parityNames, settings.parity))),
          stopBits(portStopBits(hart_protocol::valueOf(stopBitsNames, settings.stopBits))),
          flowControl(portFlowControlMode(portFlowControlOf(hart_protocol::valueOf(flowControlNames, settings.flowControl)))) {
        if (!holds(baudRates, settings.baudRate) || !holds(byteSizes, settings.byteSize)) {
            hart_protocol::throwTypeConversionError();
        }
    }

    int baudRate;
    unsigned byteSize;
    boost::asio::serial_port::parity parity;
    boost::asio::serial_port::stop_bits stopBits;
    boost::asio::serial_port::flow_control flowControl;
};

CommPortWrapper::CommPortWrapper(boost::asio::io_context& loop, std::shared_ptr<platform::ModemLines> modemLines)
    : port(loop), modemLines(std::move(modemLines)) {}

// Only an open port is released, and the close error is dropped rather than thrown.
CommPortWrapper::~CommPortWrapper() {
    if (isOpen()) {
        boost::system::error_code ignored;
        closePort(ignored);
    }
}

void CommPortWrapper::open(const SerialPortSettings& settings) {
    if (isOpen()) fail(CommunicationServerError::CHANNEL_IS_OPEN);
    const LineSettings line(settings);

    std::error_code error;
    const auto path = platform::serialPortPath(settings.name);
    const auto handle = platform::openSerialPort(path, savedLine, error);
    if (handle == platform::kInvalidSerialHandle) {
        // The code says only "cannot open"; the reason ("Permission denied", "No such file or
        // directory") is what the user needs to put it right.
        zef_server::loggers::hartDriver()->error("'{}' : cannot open {}: {}", settings.name, path, error.message());
        fail(CommunicationServerError::OPEN_CHANNEL_ERROR);
    }
    boost::system::error_code portError;
    // From here the port owns the handle; before this, a failure must close the raw handle itself,
    // as the next branch does.
    port.assign(handle, portError);
    if (portError) {
        platform::closeSerialPort(handle, savedLine);
        // Reset so a later close or open does not give back a line state from this failed attempt.
        savedLine.reset();
        fail(CommunicationServerError::OPEN_CHANNEL_ERROR);
    }
    // Set before the settings are tried, so a port that fails them still reports this name; close
    // does not clear it either.
    portName = settings.name;

    if (applyLineSettings(line)) {
        // Left open, the port would count as the channel's while no driver runs on it, and
        // every request sent there would wait for ever.
        closePort(portError);
        fail(CommunicationServerError::SETTINGS_NOT_APPLIED);
    }
    ioErrorCounter.reset();
}

boost::system::error_code CommPortWrapper::applyLineSettings(const LineSettings& line) {
    // The speed through the system layer: the library knows only the standard rates (not 64),
    // and speed 0, which a terminal takes for "hang up", is refused there.
    boost::system::error_code error = platform::setSerialBaudRate(port.native_handle(), line.baudRate);
    // Each step runs only if all before it succeeded, so the first error is the one returned: a
    // refused parity leaves stop bits and flow control unset.
    if (!error) port.set_option(boost::asio::serial_port::character_size(line.byteSize), error);
    if (!error) port.set_option(line.parity, error);
    if (!error) port.set_option(line.stopBits, error);
    if (!error) port.set_option(line.flowControl, error);
    return error;
}

void CommPortWrapper::close() {
    // Closing a closed port is an error, not a no-op.
    if (!isOpen()) fail(CommunicationServerError::CHANNEL_IS_CLOSED);
    boost::system::error_code error;
    closePort(error);
    // The port is closed even then; the error counter is reset only after a clean close, as after
    // each successful open.
    if (error) fail(CommunicationServerError::CLOSE_CHANNEL_ERROR);
    ioErrorCounter.reset();
}

void CommPortWrapper::closePort(boost::system::error_code& error) {
    // Release comes before close because it needs the native handle, which close invalidates.
    platform::releaseSerialPort(port.native_handle(), savedLine);  // the line as we found it
    savedLine.reset();
    port.close(error);  // frees the handle even when it fails
}

bool CommPortWrapper::isOpen() const { return port.is_open(); }

bool CommPortWrapper::isHealthy() const { return ioErrorCounter.isOk(); }

std::string CommPortWrapper::getPortName() const { return portName; }

// modemLines makes the line change with the port's native handle, and its int result is passed on
// unchanged.
int CommPortWrapper::setRts(bool on) { return modemLines->setRts(port.native_handle(), on); }

int CommPortWrapper::setDtr(bool on) { return modemLines->setDtr(port.native_handle(), on); }

void CommPortWrapper::purge() { platform::purgeSerialPort(port.native_handle()); }

std::uint32_t CommPortWrapper::inputQueueSize() { return platform::serialInputQueueSize(port.native_handle()); }

boost::asio::serial_port& CommPortWrapper::serialPort() { return port; }

}  // namespace tarvel::communication_server::comm_port
