#include "communication/hart/HartModemSender.h"

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/Loggers.h"
#include "communication/CommunicationServerError.h"
#include "communication/hart/HartChannelTasks.h"
#include "communication/hart/HartParser.h"
#include "communication/hart/HartRequestFrame.h"
#include "communication/hart/HartTiming.h"

namespace tarvel::communication_server::hart_modem {
namespace {

spdlog::logger& log() { return *zef_server::loggers::hartDriver(); }

}  // namespace

std::shared_ptr<HartPendingMessage> HartPendingMessage::create(HartSendQueue& queue,
                                                               const HartModemChannelSettings& settings) {
    auto made = std::make_shared<HartPendingMessage>();
    made->task = std::move(queue.front());
    queue.pop_front();
    const auto& send = dynamic_cast<const SendHartModemChannelTask&>(*made->task);
    made->frame = buildRequestFrame(send.getProtocolData(), settings.preambles, settings.masterAddress,
                                    settings.physicalLayerType);
    made->retries = settings.retries + 1;
    hart_protocol::HartParser parser(settings.maxDribbleBytes);
    for (const auto byte : made->frame) parser.process(hart_protocol::ByteEvent(byte));
    made->request = parser.getMessage();
    return made;
}

HartModemSender::HartModemSender(boost::asio::io_context& loop, comm_port::HartModemCommPortWrapper& port,
                                 HartSendQueue& sendQueue, const HartModemChannelSettings& settings)
    : settings(settings), sendQueue(sendQueue), workTimer(loop, "work timer"), port(port) {}

HartModemSender::~HartModemSender() = default;

void HartModemSender::runSender(HartModemEventHandler handler) {
    if (!pending) pending = nextPendingMessage();
    if (pending) {
        writePendingMessage(std::move(handler));
    } else {
        runHoldTimeout(std::move(handler));
    }
}

std::shared_ptr<HartPendingMessage> HartModemSender::nextPendingMessage() {
    if (sendQueue.empty()) return nullptr;
    return HartPendingMessage::create(sendQueue, settings);
}

void HartModemSender::runHoldTimeout(HartModemEventHandler handler) {
    workTimer.start(timing::kHoldMicros, [handler = std::move(handler)] { handler(TimeOutEvent()); });
}

void HartModemSender::writePendingMessage(HartModemEventHandler handler) {
    writeFailed = false;
    log().trace("'{}' : RTS ON", portName());
    port.setRts(true);
    rtsRaised = true;
    // The wait covers the whole frame on the line, whenever the write itself completes.
    const auto transmissionMicros = static_cast<int>(pending->frame.size()) * timing::kCharacterMicros;
    workTimer.start(transmissionMicros, [this, handler = std::move(handler)] { onTransmitted(handler); });
    // Counted at the last moment before the write: what waits at the port now came before the
    // request; what comes later may answer it, however soon (a device on a virtual port answers
    // before the request's time on a real line has passed).
    waitingAtWrite = port.inputQueueSize();
    // The completion keeps the frame alive for as long as the write may still read it.
    port.asyncWrite(pending->frame, [this, written = pending](const boost::system::error_code& error, std::size_t) {
        if (!error) return;
        log().trace("'{}' : WRITE error {}; {} ", portName(), error.category().name(), error.message());
        writeFailed = true;
    });
}

void HartModemSender::onTransmitted(const HartModemEventHandler& handler) {
    const auto& request = pending->request;
    const auto sent = nlohmann::json(request).dump(2);
    const auto frameType = hart_protocol::nameOf(hart_protocol::frameTypeNames, request.frameType);
    const auto master = hart_protocol::nameOf(hart_protocol::masterAddressNames, request.masterAddress);
    log().trace("'{}' : MESSAGE SENT:\n{}", portName(), sent);
    log().info("'{}' <= [{}, {}] {:02X}", portName(), frameType, master, fmt::join(pending->frame, ","));
    dropRts();
    if (!port.isHealthy()) {
        handler(RuntimeErrorEvent());
    } else if (writeFailed) {
        handler(ErrorSentEvent());
    } else {
        handler(MessageSentEvent());
    }
}

void HartModemSender::dropRts() {
    log().trace("'{}' : RTS OFF", portName());
    port.setRts(false);
    rtsRaised = false;
}

bool HartModemSender::countAttempt() {
    if (pending->retries < 1) return true;
    return --pending->retries == 0;
}

void HartModemSender::response(const hart_protocol::HartMessage& answer) {
    if (!pending) return;
    const bool exhausted = countAttempt();
    log().trace("'{}' : response: retries {}, exhausted {}", portName(), pending->retries, exhausted);
    if (!answer.isPairedWith(pending->request)) {
        if (exhausted) fail(CommunicationServerError::COMM_ERROR);
        return;
    }
    if (answer.hasCommunicationError() && !exhausted) return;  // asked again at the next turn
    // Released before the result is built: whatever throws below, nothing can complete it twice.
    const auto done = std::move(pending);
    const auto channelId = dynamic_cast<const SendChannelTask&>(*done->task).getChannelId();
    const nlohmann::json result = {{"channelId", channelId}, {"protocolData", protocolDataOf(answer)}};
    done->task->setResult(result.dump(2));
}

void HartModemSender::badResponse() {
    if (!pending) return;
    const bool exhausted = countAttempt();
    log().trace("'{}' : badResponse: retries {}, exhausted {}", portName(), pending->retries, exhausted);
    if (exhausted) fail(CommunicationServerError::COMM_FAIL);
}

void HartModemSender::dropOneResponse() {
    if (!pending) pending = nextPendingMessage();
    if (pending) fail(CommunicationServerError::COMM_ERROR);
}

void HartModemSender::dropExpired(TaskBase::Clock::time_point now) {
    // On the line it waits for the end of its transmission, which is an event of the driver.
    if (!pending || rtsRaised || !pending->task->isExpired(now)) return;
    log().trace("'{}' : Pending send task dropped", portName());
    fail(CommunicationServerError::COMM_FAIL);
}

void HartModemSender::stop(const std::error_code& pendingError) {
    writeFailed = false;
    workTimer.stop();
    port.cancel();
    // A modem left keyed would jam the loop for every other master.
    if (rtsRaised) dropRts();
    if (pending) fail(pendingError);
}

void HartModemSender::fail(const std::error_code& error) {
    const auto done = std::move(pending);
    done->task->setError(error);
}

}  // namespace tarvel::communication_server::hart_modem
