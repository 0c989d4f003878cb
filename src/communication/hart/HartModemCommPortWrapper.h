#pragma once
// The serial port of a HART modem: DTR on and RTS off once the port is open, RTS keyed by the
// sender around each write, and one transfer at a time: each new transfer cancels the one
// before, whose completion is then dropped. Use it only on its event loop's thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "communication/hart/CommPortWrapper.h"

namespace tarvel::communication_server::comm_port {

class HartModemCommPortWrapper : public CommPortWrapper {
public:
    /// Called on the event loop's thread, at most once per transfer and never for a transfer
    /// that a newer one or a cancel has overtaken.
    using Handler = std::function<void(const boost::system::error_code& error, std::size_t bytesTransferred)>;

    explicit HartModemCommPortWrapper(boost::asio::io_context& loop,
                                      std::shared_ptr<platform::ModemLines> modemLines = platform::systemModemLines());
    /// Completions still queued on the loop are dropped without touching the wrapper.
    ~HartModemCommPortWrapper() override;

    /// The base's open (its errors pass unchanged); then DTR on and RTS off, unless the port is a
    /// socat link with "rts_cts" flow control, whose lines are then never switched.
    void open(const SerialPortSettings& settings);
    /// The base's switch, unless the lines are left alone (see open).
    void setRts(bool on);
    void setDtr(bool on);

    /// Ends the pending transfer, if any; its handler is not called.
    void cancel();
    /// Cancels the pending transfer and reads one byte into `byte`, which must stay valid until
    /// the completion. On a closed port the handler gets the library's bad_descriptor.
    void asyncReadByte(std::uint8_t* byte, Handler handler);
    /// Cancels the pending transfer and writes all of `bytes`, which must stay alive and
    /// unchanged until the completion, or until a newer transfer, a cancel or the wrapper's end
    /// overtakes the write; the handler gets how many went out.
    void asyncWrite(const std::vector<std::uint8_t>& bytes, Handler handler);

private:
    Handler completion(Handler handler);
    void writeFrom(const std::vector<std::uint8_t>& bytes, std::size_t written, Handler finish);

    /// Bumped by every cancel and by the destructor. Shared with the pending completions, which
    /// compare it with the value noted at their start, so a completion that runs after the
    /// wrapper is gone returns before it touches the wrapper. Touched only on the loop's thread
    /// (the owner destroys the wrapper there, or after the loop has stopped).
    std::shared_ptr<std::uint32_t> ioGeneration = std::make_shared<std::uint32_t>(0);
    bool rtsControl = true;
};

}  // namespace tarvel::communication_server::comm_port
