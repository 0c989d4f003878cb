#pragma once
// The serial port of a HART modem: DTR on and RTS off once the port is open, RTS keyed by the
// sender around each write, and one transfer at a time for its user: each new transfer (or a
// cancel) silences the one before, whose handler is then never called. Use it only on its event
// loop's thread.
//
// The port's own read stays pending across those changes: the link asks for a byte at every turn
// of its timing, and asking the system again each time costs a read and a cancel. What a silenced
// read brings in is kept, in order, for the next read; nothing that reached the port is lost.
// Only a write gives the port's read up: a completed read may already hold a byte that the loop
// has not seen yet (Windows takes it off the port when it comes), and that byte came before the
// write.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

    /// Silences the pending transfer, if any: its handler is not called. A write ends; a read
    /// goes on, and what it brings is kept for the next read.
    void cancel();
    /// Silences the pending transfer and reads one byte into `byte`, which must stay valid until
    /// the completion or until the read is silenced. A byte kept from a silenced read comes
    /// first, through the loop. On a closed port the handler gets the library's bad_descriptor.
    void asyncReadByte(std::uint8_t* byte, Handler handler);
    /// Silences the pending transfer and calls `handler` once the port's read has brought
    /// something (a byte, an error), which stays kept for the next read; through the loop when
    /// something is kept already. Silenced like a read.
    void asyncAwaitInput(std::function<void()> handler);
    /// Gives the port's own read up ahead of a write, when the line is keyed: what the port
    /// receives from here on waits at the port, where the write counts it. A byte that the read
    /// had already taken counts too, once its completion has run.
    void giveUpRead();
    /// Silences the pending transfer, gives the port's read up and writes all of `bytes`, which
    /// must stay alive and unchanged until the completion, or until a newer transfer, a cancel or
    /// the wrapper's end overtakes the write; the handler gets how many went out.
    void asyncWrite(const std::vector<std::uint8_t>& bytes, Handler handler);
    /// How many bytes had come to the port and were not read when the latest write started: the
    /// ones waiting, the one kept and the one that the given-up read brought, once its completion
    /// has run (it is queued before the write starts).
    std::uint32_t bytesWaitingAtWrite() const { return waitingAtWrite; }
    /// Bytes received and not read by a caller yet, the one kept from a silenced read included.
    std::uint32_t inputQueueSize();
    /// The base's purge; the byte kept from a silenced read goes too.
    void purge();

private:
    /// What the port's read brought while nobody asked.
    struct Kept {
        boost::system::error_code error;
        std::size_t bytes = 0;
        std::uint8_t byte = 0;
    };
    /// Shared with the pending completions, which compare the value noted at their start, so a
    /// completion that runs after the wrapper is gone returns before it touches the wrapper.
    /// Touched only on the loop's thread (the owner destroys the wrapper there, or after the loop
    /// has stopped).
    struct Generations {
        std::uint32_t read = 0;   ///< bumped when the port's read is given up: open, destructor
        std::uint32_t write = 0;  ///< bumped by every cancel and new transfer, and the destructor
    };

    void readPort();
    void onRead(const boost::system::error_code& error, std::size_t bytes);
    void deliverKept();
    void notifyInput();
    void count(const boost::system::error_code& error);
    void writeFrom(const std::vector<std::uint8_t>& bytes, std::size_t written, Handler finish);

    std::shared_ptr<Generations> generations = std::make_shared<Generations>();
    /// The port's read is under way (into `portByte`), whether or not a caller waits for it.
    bool portReading = false;
    std::uint8_t portByte = 0;
    /// The caller's read: where its byte goes, and its handler (empty when nobody waits).
    std::uint8_t* callerByte = nullptr;
    Handler readHandler;
    /// The caller that waits for input without reading it (asyncAwaitInput).
    std::function<void()> inputHandler;
    std::optional<Kept> kept;
    bool writing = false;
    /// The port's read was given up for the latest write and has not completed yet.
    bool readGivenUp = false;
    std::uint32_t waitingAtWrite = 0;
    bool rtsControl = true;
};

}  // namespace tarvel::communication_server::comm_port
