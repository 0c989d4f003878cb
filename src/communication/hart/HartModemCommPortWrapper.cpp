#include "communication/hart/HartModemCommPortWrapper.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

namespace tarvel::communication_server::comm_port {

HartModemCommPortWrapper::HartModemCommPortWrapper(boost::asio::io_context& loop,
                                                   std::shared_ptr<platform::ModemLines> modemLines)
    : CommPortWrapper(loop, std::move(modemLines)) {}

HartModemCommPortWrapper::~HartModemCommPortWrapper() {
    // The base closes the port next, which aborts the pending transfers; their completions must
    // find themselves stale.
    ++generations->read;
    ++generations->write;
}

void HartModemCommPortWrapper::open(const SerialPortSettings& settings) {
    CommPortWrapper::open(settings);
    // A read of the port before its last close may still have its completion queued: whatever
    // it brings is not this opening's.
    if (portReading) {
        ++generations->read;
        portReading = false;
    }
    kept.reset();
    readGivenUp = false;
    waitingAtWrite = 0;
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
    readHandler = nullptr;
    inputHandler = nullptr;
    callerByte = nullptr;
    if (!writing) return;
    writing = false;
    ++generations->write;
    // The system cancels the port's read with the write; the read is asked again (onRead).
    boost::system::error_code ignored;
    if (isOpen()) serialPort().cancel(ignored);
}

void HartModemCommPortWrapper::asyncReadByte(std::uint8_t* byte, Handler handler) {
    cancel();
    callerByte = byte;
    readHandler = std::move(handler);
    if (kept) {
        // Never from inside the call: the caller may be in the middle of its own handler.
        boost::asio::post(serialPort().get_executor(), [this, generation = generations, mine = generations->read] {
            if (mine == generation->read) deliverKept();
        });
    } else if (!portReading) {
        readPort();
    }
}

void HartModemCommPortWrapper::asyncAwaitInput(std::function<void()> handler) {
    cancel();
    inputHandler = std::move(handler);
    if (kept) {
        boost::asio::post(serialPort().get_executor(), [this, generation = generations, mine = generations->read] {
            if (mine == generation->read) notifyInput();
        });
    } else if (!portReading) {
        readPort();
    }
}

void HartModemCommPortWrapper::notifyInput() {
    if (!kept || !inputHandler) return;
    const auto handler = std::move(inputHandler);
    inputHandler = nullptr;
    handler();
}

void HartModemCommPortWrapper::readPort() {
    portReading = true;
    serialPort().async_read_some(boost::asio::buffer(&portByte, 1),
                                 [this, generation = generations, mine = generations->read](
                                     const boost::system::error_code& error, std::size_t bytes) {
                                     if (mine != generation->read) return;  // the wrapper's end, or a reopening
                                     onRead(error, bytes);
                                 });
}

void HartModemCommPortWrapper::onRead(const boost::system::error_code& error, std::size_t bytes) {
    portReading = false;
    if (readGivenUp) {
        readGivenUp = false;
        if (!error && bytes == 1) ++waitingAtWrite;
    }
    if (error == boost::asio::error::operation_aborted) {
        // The cancel that ended a write took the read along: no byte, no error of the line.
        if (isOpen()) {
            if (readHandler || inputHandler) readPort();
            return;
        }
        if (!readHandler) return;  // closed under nobody's read
    } else if (!readHandler) {
        kept = Kept{error, bytes, portByte};
        notifyInput();
        return;
    }
    kept = Kept{error, bytes, portByte};
    deliverKept();
}

void HartModemCommPortWrapper::deliverKept() {
    if (!kept || !readHandler) return;
    const Kept result = *kept;
    kept.reset();
    if (result.bytes != 0) *callerByte = result.byte;
    count(result.error);
    // Let go first: the handler may ask for the next byte.
    const Handler handler = std::move(readHandler);
    readHandler = nullptr;
    callerByte = nullptr;
    handler(result.error, result.bytes);
}

// Windows takes a byte off the port as soon as it comes, for a read that is pending, and its
// completion waits for the loop: neither the port's queue nor `kept` shows it until then. Given
// up, the read takes nothing more; a byte that it brings came before the write.
void HartModemCommPortWrapper::giveUpRead() {
    if (!portReading || readGivenUp || !isOpen()) return;
    readGivenUp = true;
    boost::system::error_code ignored;
    serialPort().cancel(ignored);
}

void HartModemCommPortWrapper::asyncWrite(const std::vector<std::uint8_t>& bytes, Handler handler) {
    cancel();
    giveUpRead();
    waitingAtWrite = inputQueueSize();
    writing = true;
    writeFrom(bytes, 0, [this, handler = std::move(handler)](const boost::system::error_code& error, std::size_t written) {
        writing = false;
        count(error);
        handler(error, written);
    });
}

void HartModemCommPortWrapper::count(const boost::system::error_code& error) {
    if (!error) {
        ioErrorCounter.reset();
    } else if (error != boost::asio::error::operation_aborted) {
        ioErrorCounter.onError();  // eof (a hung-up line) and bad_descriptor (a closed port) too
    }
}

std::uint32_t HartModemCommPortWrapper::inputQueueSize() {
    const bool byteKept = kept && !kept->error && kept->bytes == 1;
    return CommPortWrapper::inputQueueSize() + (byteKept ? 1 : 0);
}

void HartModemCommPortWrapper::purge() {
    kept.reset();
    CommPortWrapper::purge();
}

// A single write_some may take only part of a frame (a full pseudo-terminal does), so the rest
// follows piece by piece. The library's own composed write would start the next piece even
// after a cancel or the wrapper's end: its first piece completes at once, and that completion
// cannot be cancelled once queued.
void HartModemCommPortWrapper::writeFrom(const std::vector<std::uint8_t>& bytes, std::size_t written, Handler finish) {
    serialPort().async_write_some(
        boost::asio::buffer(bytes) + written,
        [this, &bytes, written, generation = generations, mine = generations->write, finish = std::move(finish)](
            const boost::system::error_code& error, std::size_t transferred) mutable {
            if (mine != generation->write) return;  // overtaken: neither the wrapper nor the bytes may be touched
            written += transferred;
            // An empty piece without an error ends the write, as it ends the library's.
            if (!error && transferred != 0 && written < bytes.size()) {
                return writeFrom(bytes, written, std::move(finish));
            }
            finish(error, written);
        });
}

}  // namespace tarvel::communication_server::comm_port
