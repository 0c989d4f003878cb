#include "communication/hart/HartModemListener.h"

#include <boost/asio/error.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/Loggers.h"
#include "communication/hart/HartTiming.h"

namespace tarvel::communication_server::hart_modem {
namespace {

using hart_protocol::HartParserState;
using Clock = std::chrono::steady_clock;

spdlog::logger& log() { return *zef_server::loggers::hartDriver(); }

bool isAborted(const boost::system::error_code& error) { return error == boost::asio::error::operation_aborted; }

}  // namespace

HartModemListener::HartModemListener(boost::asio::io_context& loop, comm_port::HartModemCommPortWrapper& port,
                                     const HartModemChannelSettings& settings)
    : settings(settings), port(port), parser(settings.maxDribbleBytes), workTimer(loop, "work Timer"),
      byteTimer(loop, "byte Timer") {}

void HartModemListener::runListenerWithTimer(int timeoutMicros, HartModemEventHandler handler) {
    parser.setLogPrefix(fmt::format("'{}' => ", portName()));
    runTimer(timeoutMicros, handler);
    runListener(std::move(handler));
}

void HartModemListener::runCleanerWithTimer(int timeoutMicros, HartModemEventHandler handler) {
    parser.setLogPrefix(fmt::format("'{}' => ", portName()));
    runTimer(timeoutMicros, handler);
    runCleaner(std::move(handler));
}

void HartModemListener::runTimer(int timeoutMicros, HartModemEventHandler handler) {
    timedOutWhileReceiving = false;
    workTimer.start(timeoutMicros, [this, handler = std::move(handler)] { onWorkTimeout(handler); });
}

void HartModemListener::runListener(HartModemEventHandler handler) {
    // Only a gap takes the parser out of a frame that a stop or a time-out cut off; outside a
    // frame a gap would change nothing, so on a silent line no timer runs until a byte comes.
    if (parser.isReceiving()) startGapTimer(handler);
    readNext(std::move(handler));
}

void HartModemListener::dropStale(std::uint32_t bytes) { staleLeft = bytes; }

void HartModemListener::startGapTimer(const HartModemEventHandler& handler) {
    byteTimer.start(timing::kGapMicros, [this, handler] { onGap(handler); });
}

void HartModemListener::readNext(HartModemEventHandler handler) {
    port.asyncReadByte(&readByte, [this, handler = std::move(handler)](const boost::system::error_code& error, std::size_t bytes) {
        onByte(error, bytes, handler);
    });
}

void HartModemListener::runCleaner(HartModemEventHandler handler) {
    byteTimer.start(timing::kCleanerQuietMicros, [this, handler] { onCleanerQuiet(handler); });
    port.asyncReadByte(&readByte, [this, started = Clock::now(), handler = std::move(handler)](
                                      const boost::system::error_code& error, std::size_t bytes) {
        onCleanerByte(error, bytes, started, handler);
    });
}

void HartModemListener::stop(const std::string& reason) {
    timedOutWhileReceiving = false;
    staleLeft = 0;
    logStale();
    port.cancel();
    byteTimer.stop();
    workTimer.stop();
    parser.reset(reason);
}

void HartModemListener::renewParser() { parser = hart_protocol::HartParser(settings.maxDribbleBytes); }

void HartModemListener::onWorkTimeout(const HartModemEventHandler& handler) {
    if (parser.isReceiving()) {
        // A frame is on its way: its end or the gap that cuts it off decides.
        timedOutWhileReceiving = true;
        return;
    }
    port.cancel();
    byteTimer.stop();
    handler(TimeOutEvent());
}

bool HartModemListener::droppedAsStale(const boost::system::error_code& error, std::size_t bytes) {
    if (staleLeft == 0) return false;
    if (error || bytes != 1) {
        // The count no longer tells which bytes are old: what comes from here on is parsed.
        staleLeft = 0;
        logStale();
        return false;
    }
    log().trace("'{}' : BYTE {:02X} received", portName(), readByte);
    stale.push_back(readByte);
    if (--staleLeft == 0) logStale();
    return true;
}

void HartModemListener::logStale() {
    if (stale.empty()) return;
    log().warn("'{}' => [DROP, STALE] {:02X}", portName(), fmt::join(stale, ","));
    stale.clear();
}

void HartModemListener::onByte(const boost::system::error_code& error, std::size_t bytes, const HartModemEventHandler& handler) {
    // History of the line, already waiting when the listening began: no gap is timed from it.
    if (droppedAsStale(error, bytes)) return readNext(handler);
    if (!error && bytes == 1) {
        byteTimer.stop();
        log().trace("'{}' : BYTE {:02X} received", portName(), readByte);
        parser.process(hart_protocol::ByteEvent(readByte));
    } else if (isAborted(error)) {
        // A transfer the port's close aborted: no byte, no error of the line.
        byteTimer.stop();
        log().trace("'{}' : BYTE unknown error", portName());
    } else {
        log().trace("'{}' : BYTE error {}; {} ", portName(), error.category().name(), error.message());
        parser.process(hart_protocol::ByteErrorEvent());
        if (!port.isHealthy()) {
            // No more reads: the gap timer ends the wait (the one from the failed read's start).
            if (!byteTimer.isRunning()) startGapTimer(handler);
            return;
        }
        byteTimer.stop();
    }
    if (parser.isMessageEnd()) {
        onMessageEnd(handler);
    } else {
        // Every byte (and every failed read) starts a new gap.
        startGapTimer(handler);
        readNext(handler);
    }
}

void HartModemListener::onGap(const HartModemEventHandler& handler) {
    log().trace("'{}' : GAP timeout", portName());
    parser.process(hart_protocol::GapTimeOutEvent());
    if (parser.isMessageEnd()) {
        port.cancel();
        onMessageEnd(handler);
    } else if (timedOutWhileReceiving) {
        port.cancel();
        byteTimer.stop();
        handler(TimeOutEvent());
    } else if (!port.isHealthy()) {
        port.cancel();
        workTimer.stop();
        handler(RuntimeErrorEvent());
    }
    // Otherwise the read stays outstanding, and the next byte times the next gap. A byte whose
    // completion was already queued behind this expiry is taken as the first after the gap.
}

void HartModemListener::onMessageEnd(const HartModemEventHandler& handler) {
    workTimer.stop();
    const auto state = parser.getState();
    const auto dropped = parser.takeDroppedBytes();
    const auto frame = parser.takeFrameBytes();
    if (state == HartParserState::CHECK_BYTE) {
        auto message = parser.getMessage();
        const auto frameType = hart_protocol::nameOf(hart_protocol::frameTypeNames, message.frameType);
        const auto master = hart_protocol::nameOf(hart_protocol::masterAddressNames, message.masterAddress);
        log().trace("'{}' : MESSAGE RECEIVED:\n{}", portName(), nlohmann::json(message).dump(2));
        if (!dropped.empty()) log().warn("'{}' => [{}, TRASH] {:02X}", portName(), frameType, fmt::join(dropped, ","));
        log().info("'{}' => [{}, {}] {:02X}", portName(), frameType, master, fmt::join(frame, ","));
        handler(MessageReceivedEvent(std::move(message)));
    } else if (state == HartParserState::CHECK_BYTE_ERROR) {
        if (!dropped.empty()) log().error("'{}' => [CHECKSUM, TRASH] {:02X}", portName(), fmt::join(dropped, ","));
        log().error("'{}' => [CHECKSUM] {:02X}", portName(), fmt::join(frame, ","));
        handler(ErrorReceivedEvent());
    } else {
        if (!dropped.empty()) log().error("'{}' => [GAP, TRASH] {:02X}", portName(), fmt::join(dropped, ","));
        if (!frame.empty()) log().error("'{}' => [GAP] {:02X}", portName(), fmt::join(frame, ","));
        handler(ErrorAfterGapReceivedEvent());
    }
}

void HartModemListener::onCleanerByte(const boost::system::error_code& error, std::size_t bytes, Clock::time_point started,
                                      const HartModemEventHandler& handler) {
    const bool received = !error && bytes == 1;
    if (std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count() >
        timing::kCleanerQuietMicros) {
        // The quiet time was over before this completion ran; its expiry is queued behind it.
        byteTimer.stop();
        if (received) log().trace("'{}' : Cleaner: BYTE {:02X} received", portName(), readByte);
        log().trace("'{}' : Cleaner: Byte timeout -> Start listening", portName());
        runListener(handler);
        return;
    }
    if (isAborted(error)) {
        byteTimer.stop();
        log().trace("'{}' : Cleaner: BYTE unknown error", portName());
    } else if (!received) {
        log().trace("'{}' : Cleaner: BYTE error {}; {} ", portName(), error.category().name(), error.message());
        if (!port.isHealthy()) return;  // the running quiet timer starts listening
        byteTimer.stop();
    } else {
        byteTimer.stop();
        log().trace("'{}' : Cleaner: BYTE {:02X} received", portName(), readByte);
    }
    runCleaner(handler);
}

void HartModemListener::onCleanerQuiet(const HartModemEventHandler& handler) {
    port.cancel();
    log().trace("'{}' : Cleaner: Stop timeout -> Start listening", portName());
    runListener(handler);
}

}  // namespace tarvel::communication_server::hart_modem
