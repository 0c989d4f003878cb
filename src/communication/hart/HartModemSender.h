#pragma once
// The transmit side of a HART channel. It takes the channel's send tasks one at a time from
// the send queue, frames each request, keys RTS around the transmission, writes the frame, tells
// the driver when the frame is out, keeps the request pending until an answer pairs with it or
// its attempts run out, and then completes the task exactly once: with the answer, or with
// CommunicationServer 4 ("CommError") or 5 ("CommFail"). The driver decides when to send and
// when an attempt has failed; the sender reports only through the handler given to runSender.
//
// Everything runs on the channel's event-loop thread, without locks.

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "communication/AsioTimer.h"
#include "communication/CommunicationServerError.h"
#include "communication/hart/HartMessage.h"
#include "communication/hart/HartModemChannelSettings.h"
#include "communication/hart/HartModemCommPortWrapper.h"
#include "communication/hart/HartModemEvent.h"
#include "communication/hart/HartSendQueue.h"

namespace tarvel::communication_server::hart_modem {

/// The request being served.
struct HartPendingMessage {
    /// The frame parsed back as a listener on the line would decode it: what answers pair with.
    hart_protocol::HartMessage request;
    /// A SendHartModemChannelTask.
    std::shared_ptr<TaskBase> task;
    /// The whole frame, preambles included; written again unchanged on a repeat.
    std::vector<std::uint8_t> frame;
    /// Attempts left: the channel's retries + 1 at first.
    int retries = 0;

    /// Takes the front task off `queue` (which must not be empty) and frames its request with
    /// the settings' preambles, master address and physical layer.
    static std::shared_ptr<HartPendingMessage> create(HartSendQueue& queue, const HartModemChannelSettings& settings);
};

class HartModemSender {
public:
    /// Keeps the references, which must outlive the sender; the timer is made on `loop`.
    HartModemSender(boost::asio::io_context& loop, comm_port::HartModemCommPortWrapper& port, HartSendQueue& sendQueue,
                    const HartModemChannelSettings& settings);
    HartModemSender(const HartModemSender&) = delete;
    HartModemSender& operator=(const HartModemSender&) = delete;
    /// Releases the pending request without completing it.
    ~HartModemSender();

    /// Writes the pending request again, or the next queued one, or holds the line for the hold
    /// time. Reports MESSAGE_SENT, ERROR_SENT or RUNTIME_ERROR once the frame's transmission
    /// time has passed, TIMEOUT when a hold ran out.
    void runSender(HartModemEventHandler handler);
    /// Hands a received answer to the pending request: a paired answer becomes the result
    /// (one reporting a communication error only on the last attempt); each call counts an attempt.
    void response(const hart_protocol::HartMessage& answer);
    /// Counts a failed attempt; the last one fails the request with "CommFail".
    void badResponse();
    /// Fails the pending request, or else the front of the queue unsent, with "CommError".
    void dropOneResponse();
    /// Ends a hold or a transmission without an event, drops RTS if it is raised, and fails the
    /// pending request with `pendingError` ("CommError", unless the channel's server is going).
    void stop(const std::error_code& pendingError = CommunicationServerError::COMM_ERROR);

    bool hasPendingMessage() const { return pending != nullptr; }
    /// The task of the pending request; null while none is.
    const TaskBase* pendingTask() const { return pending ? pending->task.get() : nullptr; }
    /// Fails the pending request with "CommFail" once its task has lived 30 seconds, unless it is
    /// on the line: a line that never falls quiet would keep it waiting for a turn or an answer
    /// for ever.
    void dropExpired(TaskBase::Clock::time_point now);
    /// How many bytes were waiting at the port when the pending request was last written: they
    /// came before it, so none of them can answer it.
    std::uint32_t bytesWaitingAtWrite() const { return waitingAtWrite; }
    /// Nothing pending and the hold time runs.
    bool isHolding() const { return !pending && workTimer.isRunning(); }
    /// Empty when the queue is.
    std::shared_ptr<HartPendingMessage> nextPendingMessage();

private:
    void runHoldTimeout(HartModemEventHandler handler);
    void writePendingMessage(HartModemEventHandler handler);
    void onTransmitted(const HartModemEventHandler& handler);
    void dropRts();
    /// Counts one attempt of the pending request; true when it was the last.
    bool countAttempt();
    /// Completes the pending request with `error`, releasing it first.
    void fail(const std::error_code& error);
    const std::string& portName() const { return settings.serialPortSettings.name; }

    const HartModemChannelSettings& settings;
    HartSendQueue& sendQueue;
    /// The hold time-out and the transmission wait.
    AsioTimer workTimer;
    comm_port::HartModemCommPortWrapper& port;
    /// Set by a failed write of the current frame.
    bool writeFailed = false;
    /// RTS was raised for a transmission and is not dropped yet.
    bool rtsRaised = false;
    std::uint32_t waitingAtWrite = 0;
    std::shared_ptr<HartPendingMessage> pending;
};

}  // namespace tarvel::communication_server::hart_modem
