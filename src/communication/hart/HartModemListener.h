#pragma once
// The receive side of a HART channel. It reads the line one byte at a time, times the silent
// gaps between bytes, feeds bytes, read errors and gaps to its frame parser and, when a frame
// or a run of noise ends, reports one event to the driver: a good frame, a frame with a wrong
// check byte, or noise that a gap ended. A second timer bounds the whole wait (time-out event).
// Before the first listening after a start it can clean the line: discard bytes until the line
// has been quiet for half a character.
//
// A silent line costs no wake-up but the work timer's: the one-byte read stays outstanding, and
// the gap timer runs only from a byte (or a failed read) on, or from the start of a listening
// that finds a frame cut off, until the gap that ends it.
//
// Everything runs on the channel's event-loop thread, without locks. The driver's handler is
// called from the listener's completions and may start or stop the listener from inside.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "communication/AsioTimer.h"
#include "communication/hart/HartModemChannelSettings.h"
#include "communication/hart/HartModemCommPortWrapper.h"
#include "communication/hart/HartModemEvent.h"
#include "communication/hart/HartParser.h"

namespace tarvel::communication_server::hart_modem {

class HartModemListener {
public:
    /// Keeps references to the port and the settings, which must outlive the listener; its
    /// timers are made on `loop`. Nothing starts.
    HartModemListener(boost::asio::io_context& loop, comm_port::HartModemCommPortWrapper& port,
                      const HartModemChannelSettings& settings);
    HartModemListener(const HartModemListener&) = delete;
    HartModemListener& operator=(const HartModemListener&) = delete;

    /// Listens until one event ends the wait; `timeoutMicros` bounds it (time-out event).
    void runListenerWithTimer(int timeoutMicros, HartModemEventHandler handler);
    /// The same, cleaning the line first.
    void runCleanerWithTimer(int timeoutMicros, HartModemEventHandler handler);
    /// Starts the work timer alone.
    void runTimer(int timeoutMicros, HartModemEventHandler handler);
    /// Starts a one-byte read, and a gap timer when a frame was cut off (the parser is inside one).
    void runListener(HartModemEventHandler handler);
    /// The next listening reads the first `bytes` bytes waiting at the port and drops them
    /// ("[DROP, STALE]") instead of parsing them: the sender counted them when it wrote the
    /// request, so they came before it and cannot answer it.
    void dropStale(std::uint32_t bytes);
    /// Starts a quiet timer and a one-byte read whose byte is discarded.
    void runCleaner(HartModemEventHandler handler);
    /// Ends whatever the listener does: no timer, no read, no event. The frame in progress is
    /// forgotten; unless `reason` is empty its bytes are logged as dropped under that reason.
    void stop(const std::string& reason);
    /// A fresh parser with the settings' current maxDribbleBytes (the driver's start), so a
    /// configured value takes effect and nothing of a frame cut off by a stop survives.
    void renewParser();

private:
    void onWorkTimeout(const HartModemEventHandler& handler);
    void startGapTimer(const HartModemEventHandler& handler);
    void readNext(HartModemEventHandler handler);
    /// Takes a read byte as one of the stale ones; false when none is left to drop.
    bool droppedAsStale(const boost::system::error_code& error, std::size_t bytes);
    void logStale();
    void onByte(const boost::system::error_code& error, std::size_t bytes, const HartModemEventHandler& handler);
    void onGap(const HartModemEventHandler& handler);
    void onMessageEnd(const HartModemEventHandler& handler);
    void onCleanerByte(const boost::system::error_code& error, std::size_t bytes, std::chrono::steady_clock::time_point started,
                       const HartModemEventHandler& handler);
    void onCleanerQuiet(const HartModemEventHandler& handler);
    const std::string& portName() const { return settings.serialPortSettings.name; }

    const HartModemChannelSettings& settings;
    comm_port::HartModemCommPortWrapper& port;
    hart_protocol::HartParser parser;
    AsioTimer workTimer;
    /// The work timer ran out inside a frame: the time-out is reported at the next gap.
    bool timedOutWhileReceiving = false;
    std::uint8_t readByte = 0;
    /// Bytes still to be read and dropped as stale (dropStale), and those dropped so far.
    std::uint32_t staleLeft = 0;
    std::vector<std::uint8_t> stale;
    /// The gap timer while listening, the quiet timer while cleaning.
    AsioTimer byteTimer;
};

}  // namespace tarvel::communication_server::hart_modem
