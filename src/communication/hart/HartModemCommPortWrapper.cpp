#include "communication/hart/HartModemCommPortWrapper.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>

namespace tarvel::communication_server::comm_port {

HartModemCommPortWrapper::HartModemCommPortWrapper(boost::asio::io_context& loop,
                                                   std::shared_ptr<platform::ModemLines> modemLines)
    : CommPortWrapper(loop, std::move(modemLines)) {}

HartModemCommPortWrapper::~HartModemCommPortWrapper() {
    // The base closes the port next, which aborts the pending transfer; its completion must
    // find itself stale.
    ++*ioGeneration;
}

void HartModemCommPortWrapper::open(const SerialPortSettings& settings) {
    CommPortWrapper::open(settings);
    // socat's pseudo-terminals have no modem lines to switch; with "rts_cts" the far end keys
    // the modem itself.
    rtsControl = !(settings.flowControl == "rts_cts" && getPortName().find("socat") != std::string::npos);
    if (rtsControl) {
        CommPortWrapper::setDtr(true);
        CommPortWrapper::setRts(false);
    }
}

void HartModemCommPortWrapper::setRts(bool on) {
    if (rtsControl) CommPortWrapper::setRts(on);
}

void HartModemCommPortWrapper::setDtr(bool on) {
    if (rtsControl) CommPortWrapper::setDtr(on);
}

void HartModemCommPortWrapper::cancel() {
    if (isOpen()) {
        boost::system::error_code ignored;
        serialPort().cancel(ignored);
    }
    ++*ioGeneration;
}

void HartModemCommPortWrapper::asyncReadByte(std::uint8_t* byte, Handler handler) {
    cancel();
    serialPort().async_read_some(boost::asio::buffer(byte, 1), completion(std::move(handler)));
}

void HartModemCommPortWrapper::asyncWrite(const std::vector<std::uint8_t>& bytes, Handler handler) {
    cancel();
    writeFrom(bytes, 0, completion(std::move(handler)));
}

// A single write_some may take only part of a frame (a full pseudo-terminal does), so the rest
// follows piece by piece. The library's own composed write would start the next piece even
// after a cancel or the wrapper's end: its first piece completes at once, and that completion
// cannot be cancelled once queued.
void HartModemCommPortWrapper::writeFrom(const std::vector<std::uint8_t>& bytes, std::size_t written, Handler finish) {
    serialPort().async_write_some(
        boost::asio::buffer(bytes) + written,
        [this, &bytes, written, generation = ioGeneration, mine = *ioGeneration, finish = std::move(finish)](
            const boost::system::error_code& error, std::size_t transferred) mutable {
            if (mine != *generation) return;  // overtaken: neither the wrapper nor the bytes may be touched
            written += transferred;
            // An empty piece without an error ends the write, as it ends the library's.
            if (!error && transferred != 0 && written < bytes.size()) {
                return writeFrom(bytes, written, std::move(finish));
            }
            finish(error, written);
        });
}

HartModemCommPortWrapper::Handler HartModemCommPortWrapper::completion(Handler handler) {
    return [this, generation = ioGeneration, mine = *ioGeneration, handler = std::move(handler)](
               const boost::system::error_code& error, std::size_t bytesTransferred) {
        if (mine != *generation) return;  // overtaken by a newer transfer, a cancel or the wrapper's end
        if (!error) {
            ioErrorCounter.reset();
        } else if (error != boost::asio::error::operation_aborted) {
            ioErrorCounter.onError();  // eof (a hung-up line) and bad_descriptor (a closed port) too
        }
        handler(error, bytesTransferred);
    };
}

}  // namespace tarvel::communication_server::comm_port
