// Windows: the HART modem's port wrapper on a real COM port, under wine one backed by a
// pseudo-terminal, with the test playing the device on the other port of a joined pair. What
// only Linux shows (termios read back, permissions, the controlling terminal) stays in
// HartModemCommPortWrapperTest.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <boost/asio/error.hpp>
#include <gtest/gtest.h>

#include "communication/CommunicationServerError.h"
#include "communication/hart/HartModemCommPortWrapper.h"
#include "HartTestSupport.h"
#include "LoopThread.h"
#include "PortFixture.h"
#include "PortTransfer.h"
#include "RecordingModemLines.h"
#include "base/Loggers.h"
#include "support/ComPortPair.h"
#include "support/LogCapture.h"

namespace {

using tarvel::communication_server::CommunicationServerError;
using tarvel::communication_server::comm_port::HartModemCommPortWrapper;
using tarvel::communication_server::comm_port::SerialPortSettings;
using tarvel::test::await;
using tarvel::test::ComPortPair;
using tarvel::test::hexBytes;
using tarvel::test::LoopThread;
using tarvel::test::RecordingModemLines;
using Bytes = std::vector<std::uint8_t>;
using Calls = std::vector<std::string>;

// The port's handle, for reading the line settings back.
class InspectedPort : public HartModemCommPortWrapper {
public:
    using HartModemCommPortWrapper::HartModemCommPortWrapper;
    HANDLE handle() { return serialPort().native_handle(); }
};

using Result = tarvel::test::PortResult;
using Transfer = tarvel::test::PortTransfer;
using tarvel::test::countingCalls;

class HartModemComPort : public tarvel::test::PortFixture<InspectedPort, ComPortPair> {
protected:
    void SetUp() override {
        if (!pair.ready()) GTEST_SKIP() << pair.why();
    }

    // No parity: a pseudo-terminal keeps none, and wine then reads back a parity that no system
    // has (8), so it refuses every later setting. Windows keeps the default odd parity (see
    // AppliesTheLineSettings).
    SerialPortSettings settings(const std::string& name = {}) const {
        SerialPortSettings result;
        result.name = name.empty() ? pair.name() : name;
        result.parity = "none";
        return result;
    }

    DCB lineState() {
        return loop.run([this] {
            DCB dcb{};
            dcb.DCBlength = sizeof dcb;
            EXPECT_TRUE(::GetCommState(port->handle(), &dcb));
            return dcb;
        });
    }

    ComPortPair& pair = device;
};

TEST_F(HartModemComPort, OpenAndCloseFollowThePortsState) {
    open(settings());
    EXPECT_TRUE(isOpen());
    EXPECT_EQ(loop.run([this] { return port->getPortName(); }), pair.name());
    EXPECT_EQ(lines->calls(), (Calls{"DTR+", "RTS-"}));

    EXPECT_EQ(openError(port, settings("COM98")), communicationError(CommunicationServerError::CHANNEL_IS_OPEN));
    EXPECT_EQ(closeError(port), std::error_code());
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(closeError(port), communicationError(CommunicationServerError::CHANNEL_IS_CLOSED));

    // A name that already is a device path is used as it stands.
    open(settings("\\\\.\\" + pair.name()));
    EXPECT_TRUE(isOpen());
}

// The system's reason goes to the log: the code says only "cannot open".
TEST_F(HartModemComPort, AMissingPortIsError6WithTheReasonInTheLog) {
    const tarvel::test::LogCapture log(tarvel::zef_server::loggers::hartDriver());
    EXPECT_EQ(openError(port, settings("COM99")), communicationError(CommunicationServerError::OPEN_CHANNEL_ERROR));
    EXPECT_FALSE(isOpen());
    const auto logged = log.lines();
    ASSERT_EQ(logged.size(), 1u);
    const std::string start = "error 'COM99' : cannot open \\\\.\\COM99: ";
    EXPECT_EQ(logged[0].substr(0, start.size()), start);
    EXPECT_GT(logged[0].size(), start.size());
    EXPECT_TRUE(lines->calls().empty());
}

TEST_F(HartModemComPort, AppliesTheLineSettings) {
    const struct {
        const char* name;
        std::function<void(SerialPortSettings&)> change;
        std::function<bool(const DCB&)> holds;
    } cases[] = {
        {"defaults", [](auto&) {},
         [](const DCB& d) {
             return d.BaudRate == 1200 && d.ByteSize == 8 && d.StopBits == ONESTOPBIT && !d.fOutxCtsFlow && !d.fOutX &&
                    !d.fInX;
         }},
        {"19200 bit/s", [](auto& s) { s.baudRate = 19200; }, [](const DCB& d) { return d.BaudRate == 19200; }},
        {"two stop bits", [](auto& s) { s.stopBits = "two"; }, [](const DCB& d) { return d.StopBits == TWOSTOPBITS; }},
        // Wine reads back CTS flow from the terminal, but not the RTS handshake it implies.
        {"hardware", [](auto& s) { s.flowControl = "hardware"; },
         [](const DCB& d) {
             return d.fOutxCtsFlow && !d.fOutX && (tarvel::test::underWine() || d.fRtsControl == RTS_CONTROL_HANDSHAKE);
         }},
        {"software", [](auto& s) { s.flowControl = "software"; },
         [](const DCB& d) { return d.fOutX && d.fInX && !d.fOutxCtsFlow; }},
        {"none", [](auto& s) { s.flowControl = "none"; },
         [](const DCB& d) { return !d.fOutxCtsFlow && !d.fOutX && !d.fInX; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto with = settings();
        c.change(with);
        open(with);
        EXPECT_TRUE(c.holds(lineState()));
        EXPECT_EQ(closeError(port), std::error_code());
    }
    if (tarvel::test::underWine()) return;  // parity: see settings()
    for (const auto& [parity, value] : {std::pair{"odd", ODDPARITY}, std::pair{"even", EVENPARITY}}) {
        SCOPED_TRACE(parity);
        auto with = settings();
        with.parity = parity;
        open(with);
        EXPECT_EQ(lineState().Parity, value);
        EXPECT_TRUE(lineState().fParity);
        EXPECT_EQ(closeError(port), std::error_code());
    }
}

TEST_F(HartModemComPort, WritesWholeFramesByteExact) {
    Bytes large(100000);
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7);
    const Bytes frames[] = {hexBytes("FF FF FF FF FF 82 A6 0A 12 34 56 00 00 B2"), large};

    open(settings());
    for (const auto& frame : frames) {
        SCOPED_TRACE(frame.size());
        Transfer transfer;
        loop.run([&] { port->asyncWrite(frame, transfer.handler()); });
        EXPECT_EQ(pair.receive(frame.size()), frame);
        const auto result = transfer.wait();
        EXPECT_FALSE(result.error) << result.error.message();
        EXPECT_EQ(result.bytes, frame.size());
    }
}

TEST_F(HartModemComPort, ReadsOneBytePerReadInOrder) {
    const auto sent = hexBytes("06 80 00 11 13 FF 00 7E");
    open(settings());
    pair.send(sent);
    Bytes got;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        std::uint8_t byte = 0;
        const auto result = readOnce(byte);
        ASSERT_FALSE(result.error) << result.error.message();
        ASSERT_EQ(result.bytes, 1u);
        got.push_back(byte);
    }
    EXPECT_EQ(got, sent);
}

// A pending read is cancelled (CancelIoEx) by the write that overtakes it; its handler is never
// called and it took nothing from the line.
TEST_F(HartModemComPort, ANewTransferSilencesThePendingOne) {
    open(settings());
    const auto readCalls = std::make_shared<std::atomic<int>>(0);
    std::uint8_t unused = 0;
    const auto frame = hexBytes("FF FF 82 00 00 00 82");
    Transfer written;
    loop.run([&] {
        port->asyncReadByte(&unused, countingCalls(readCalls));
        port->asyncWrite(frame, written.handler());
    });
    EXPECT_FALSE(written.wait().error);
    EXPECT_EQ(pair.receive(frame.size()), frame);

    pair.send({0x5A});
    std::uint8_t byte = 0;
    const auto read = readOnce(byte);
    EXPECT_FALSE(read.error) << read.error.message();
    EXPECT_EQ(byte, 0x5A);
    loop.run([] {});
    EXPECT_EQ(*readCalls, 0);
}

// Destroying the wrapper aborts its pending read; the completion that the loop runs afterwards
// must neither touch the wrapper nor call the handler.
TEST_F(HartModemComPort, ACompletionAfterTheWrapperIsGoneDoesNothing) {
    open(settings());
    const auto calls = std::make_shared<std::atomic<int>>(0);
    auto into = std::make_shared<std::uint8_t>(0);
    loop.run([&] { port->asyncReadByte(into.get(), countingCalls(calls)); });
    port.reset();
    loop.run([] {});
    EXPECT_EQ(*calls, 0);
    port = makePort(lines);  // for the fixture's end
}

// On a closed port a transfer fails through the loop, and counts.
TEST_F(HartModemComPort, TransfersOnAClosedPortFail) {
    for (int i = 0; i < 4; ++i) {
        std::uint8_t byte = 0;
        EXPECT_EQ(readOnce(byte).error, boost::asio::error::bad_descriptor);
    }
    EXPECT_FALSE(loop.run([this] { return port->isHealthy(); }));
    open(settings());
    EXPECT_TRUE(loop.run([this] { return port->isHealthy(); }));  // opening resets
}

}  // namespace
