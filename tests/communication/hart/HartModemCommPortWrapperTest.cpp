#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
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
#include "base/GenericError.h"
#include "base/Loggers.h"
#include "platform/ModemLines.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/PseudoTerminal.h"
#include "support/TempDir.h"

namespace {

using tarvel::communication_server::CommunicationServerError;
using tarvel::communication_server::comm_port::HartModemCommPortWrapper;
using tarvel::communication_server::comm_port::SerialPortSettings;
using tarvel::test::await;
using tarvel::test::hexBytes;
using tarvel::test::LoopThread;
using tarvel::test::PseudoTerminal;
using tarvel::test::RecordingModemLines;
using Bytes = std::vector<std::uint8_t>;
using Calls = std::vector<std::string>;

using Result = tarvel::test::PortResult;
using Transfer = tarvel::test::PortTransfer;
using tarvel::test::countingCalls;

class HartModemPort : public tarvel::test::PortFixture<HartModemCommPortWrapper, PseudoTerminal> {
protected:
    using PortFixture::readOnce;

    SerialPortSettings settings(const std::string& name = {}) const {
        SerialPortSettings result;
        result.name = name.empty() ? pty.path() : name;
        return result;
    }

    bool isHealthy() { return loop.run([this] { return port->isHealthy(); }); }
    std::string portName() { return loop.run([this] { return port->getPortName(); }); }
    Result readOnce() {
        std::uint8_t ignored = 0;
        return readOnce(ignored);
    }

    // With VMIN 0 a read of a terminal with nothing waiting ends at once with no byte, which the
    // library reports as end of file: a failed transfer that leaves the line usable.
    void setReadsFailWhenIdle(bool fail) const {
        termios ios{};
        ::tcgetattr(pty.slave(), &ios);
        ios.c_cc[VMIN] = fail ? 0 : 1;
        ::tcsetattr(pty.slave(), TCSANOW, &ios);
    }

    PseudoTerminal& pty = device;
};

TEST_F(HartModemPort, OpenAndCloseFollowThePortsState) {
    EXPECT_EQ(portName(), "");
    open(settings());
    EXPECT_TRUE(isOpen());
    EXPECT_EQ(portName(), pty.path());
    EXPECT_TRUE(isHealthy());

    EXPECT_EQ(openError(port, settings("ttyOther")), communicationError(CommunicationServerError::CHANNEL_IS_OPEN));
    EXPECT_TRUE(isOpen());
    EXPECT_EQ(portName(), pty.path());

    EXPECT_EQ(closeError(port), std::error_code());
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(closeError(port), communicationError(CommunicationServerError::CHANNEL_IS_CLOSED));

    open(settings());  // the port was given back
    EXPECT_TRUE(isOpen());
}

TEST_F(HartModemPort, ASecondWrapperCannotShareTheModem) {
    open(settings());
    const auto second = makePort(std::make_shared<RecordingModemLines>());
    EXPECT_EQ(openError(second, settings()), communicationError(CommunicationServerError::OPEN_CHANNEL_ERROR));
    EXPECT_FALSE(loop.run([&] { return second->isOpen(); }));
    EXPECT_TRUE(isOpen());

    EXPECT_EQ(closeError(port), std::error_code());
    EXPECT_EQ(openError(second, settings()), std::error_code());
}

TEST_F(HartModemPort, RefusedOpensLeaveThePortClosed) {
    const auto tableError = make_error_code(tarvel::generic_error::GenericError::TYPE_CONVERSION_ERROR);
    const auto openError6 = communicationError(CommunicationServerError::OPEN_CHANNEL_ERROR);
    const auto settingsError7 = communicationError(CommunicationServerError::SETTINGS_NOT_APPLIED);
    const struct {
        const char* name;
        std::function<void(SerialPortSettings&)> change;
        std::error_code error;
    } cases[] = {
        {"missing path", [](auto& s) { s.name = "/nonexistent/ttyZEF"; }, openError6},
        {"missing name under /dev", [](auto& s) { s.name = "ttyZEF-none"; }, openError6},
        {"no terminal", [](auto& s) { s.name = "/dev/null"; }, openError6},
        {"baud rate outside the table", [](auto& s) { s.baudRate = 115200; }, tableError},
        {"byte size outside the table", [](auto& s) { s.byteSize = 9; }, tableError},
        {"parity name in capitals", [](auto& s) { s.parity = "ODD"; }, tableError},
        {"one and a half stop bits: Linux has none", [](auto& s) { s.stopBits = "one_point_five"; }, settingsError7},
        {"baud 0 would hang the line up", [](auto& s) { s.baudRate = 0; }, settingsError7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto with = settings();
        c.change(with);
        EXPECT_EQ(openError(port, with), c.error);
        EXPECT_FALSE(isOpen());
    }
    EXPECT_TRUE(lines->calls().empty());
    EXPECT_EQ(portName(), pty.path());  // kept from the opens that got as far as the settings

    open(settings());  // every refused open gave the port back
}

TEST_F(HartModemPort, AppliesTheLineSettings) {
    const struct {
        const char* name;
        std::function<void(SerialPortSettings&)> change;
        std::function<bool(const termios&)> holds;
    } cases[] = {
        {"defaults", [](auto&) {},
         [](const termios& t) {
             return cfgetospeed(&t) == B1200 && (t.c_cflag & CSIZE) == CS8 && !(t.c_cflag & CSTOPB) &&
                    !(t.c_cflag & CRTSCTS) && !(t.c_iflag & (IXON | IXOFF)) && !(t.c_lflag & (ICANON | ECHO));
         }},
        {"19200 bit/s", [](auto& s) { s.baudRate = 19200; }, [](const termios& t) { return cfgetospeed(&t) == B19200; }},
        // No standard constant: the line holds the rate itself (the platform test reads it back).
        {"64 bit/s", [](auto& s) { s.baudRate = 64; }, [](const termios& t) { return cfgetospeed(&t) == CBAUDEX; }},
        {"two stop bits", [](auto& s) { s.stopBits = "two"; }, [](const termios& t) { return (t.c_cflag & CSTOPB) != 0; }},
        {"hardware", [](auto& s) { s.flowControl = "hardware"; },
         [](const termios& t) { return (t.c_cflag & CRTSCTS) && !(t.c_iflag & IXON); }},
        {"software", [](auto& s) { s.flowControl = "software"; },
         [](const termios& t) { return (t.c_iflag & IXON) && (t.c_iflag & IXOFF) && !(t.c_cflag & CRTSCTS); }},
        {"none", [](auto& s) { s.flowControl = "none"; },
         [](const termios& t) { return !(t.c_cflag & CRTSCTS) && !(t.c_iflag & (IXON | IXOFF)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto with = settings();
        c.change(with);
        open(with);
        termios line{};
        ::tcgetattr(pty.slave(), &line);
        EXPECT_TRUE(c.holds(line));
        EXPECT_EQ(closeError(port), std::error_code());
    }
}

// The line as its user had set it, after every close: a plain one, and the one that follows a
// setting the port refused.
TEST_F(HartModemPort, EveryClosePutsTheLineBack) {
    termios cooked{};
    ::tcgetattr(pty.slave(), &cooked);
    cooked.c_lflag |= ISIG | ICANON | ECHO;
    ::cfsetspeed(&cooked, B9600);
    ::tcsetattr(pty.slave(), TCSANOW, &cooked);
    const auto lineIsCooked = [this] {
        termios line{};
        ::tcgetattr(pty.slave(), &line);
        return (line.c_lflag & (ISIG | ICANON | ECHO)) == (ISIG | ICANON | ECHO) && cfgetospeed(&line) == B9600;
    };

    open(settings());
    EXPECT_FALSE(lineIsCooked());
    EXPECT_EQ(closeError(port), std::error_code());
    EXPECT_TRUE(lineIsCooked());

    auto refused = settings();
    refused.stopBits = "one_point_five";
    EXPECT_EQ(openError(port, refused), communicationError(CommunicationServerError::SETTINGS_NOT_APPLIED));
    EXPECT_TRUE(lineIsCooked());

    open(settings());
    port.reset();  // the destructor closes too
    EXPECT_TRUE(lineIsCooked());
    port = makePort(lines);
}

TEST_F(HartModemPort, WritesWholeFramesByteExact) {
    Bytes large(100000);  // far more than a pseudo-terminal takes in one write
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7);
    const Bytes frames[] = {hexBytes("FF FF FF FF FF 82 A6 0A 12 34 56 00 00 B2"), large};

    open(settings());
    for (const auto& frame : frames) {
        SCOPED_TRACE(frame.size());
        Transfer transfer;
        loop.run([&] { port->asyncWrite(frame, transfer.handler()); });
        EXPECT_EQ(pty.receive(frame.size()), frame);
        const auto result = transfer.wait();
        EXPECT_FALSE(result.error) << result.error.message();
        EXPECT_EQ(result.bytes, frame.size());
    }
}

TEST_F(HartModemPort, ReadsOneBytePerReadInOrder) {
    // Reads chain on the loop, each started by the completion of the one before.
    struct Reader : std::enable_shared_from_this<Reader> {
        HartModemCommPortWrapper* port = nullptr;
        std::uint8_t byte = 0;
        Bytes got;
        std::size_t want = 0;
        std::promise<boost::system::error_code> done;

        void next() {
            port->asyncReadByte(&byte, [self = shared_from_this()](const boost::system::error_code& error, std::size_t n) {
                if (!error && n != 1) ADD_FAILURE() << n << " bytes in one read";
                if (!error) self->got.push_back(self->byte);
                if (error || self->got.size() == self->want) return self->done.set_value(error);
                self->next();
            });
        }
    };
    const auto sent = hexBytes("06 80 00 11 13 FF 00 7E");
    auto reader = std::make_shared<Reader>();
    reader->port = port.get();
    reader->want = sent.size();
    auto done = reader->done.get_future();

    open(settings());
    pty.send(sent);
    loop.run([&] { reader->next(); });
    EXPECT_FALSE(await(done));
    EXPECT_EQ(loop.run([&] { return reader->got; }), sent);
}

TEST_F(HartModemPort, ANewTransferSilencesThePendingOne) {
    open(settings());
    const auto readCalls = std::make_shared<std::atomic<int>>(0);
    const auto writeCalls = std::make_shared<std::atomic<int>>(0);

    // A read waiting for the device, overtaken by a write.
    std::uint8_t unused = 0;
    const auto frame = hexBytes("FF FF 82 00 00 00 82");
    Transfer written;
    loop.run([&] {
        port->asyncReadByte(&unused, countingCalls(readCalls));
        port->asyncWrite(frame, written.handler());
    });
    EXPECT_FALSE(written.wait().error);
    EXPECT_EQ(pty.receive(frame.size()), frame);

    // A write stuck on a full line (nobody reads the far end), overtaken by a read.
    const Bytes flood(1 << 20, 0x55);
    loop.run([&] { port->asyncWrite(flood, countingCalls(writeCalls)); });
    pty.send({0x5A});
    std::uint8_t byte = 0;
    const auto read = readOnce(byte);
    EXPECT_FALSE(read.error) << read.error.message();
    EXPECT_EQ(byte, 0x5A);  // the overtaken read took nothing

    EXPECT_EQ(*readCalls, 0);
    EXPECT_EQ(*writeCalls, 0);
}

// Destroying the wrapper aborts its pending transfer; the completion that the loop runs
// afterwards must neither touch the wrapper nor call the handler.
TEST_F(HartModemPort, ACompletionAfterTheWrapperIsGoneDoesNothing) {
    open(settings());
    const auto calls = std::make_shared<std::atomic<int>>(0);
    auto into = std::make_shared<std::uint8_t>(0);
    loop.run([&] { port->asyncReadByte(into.get(), countingCalls(calls)); });
    port.reset();
    loop.run([] {});  // the aborted completion was queued before this
    EXPECT_EQ(*calls, 0);
    port = makePort(lines);  // for the fixture's end
}

// A long write goes out in pieces, and the first piece is written and its completion queued
// at once. A write cut off before that completion has run must start no further piece: the
// wrapper may be gone, and a caller whose transfer was cancelled may have freed the bytes.
// A further piece would use freed memory, which the sanitizer build reports.
TEST_F(HartModemPort, AWriteCutOffBetweenItsPiecesGoesNoFurther) {
    const auto calls = std::make_shared<std::atomic<int>>(0);
    auto flood = std::make_unique<Bytes>(1 << 20, 0x55);  // far more than the line takes at once

    // Destroyed with its first piece's completion queued.
    const PseudoTerminal line;
    const auto error = loop.run([&] {
        auto doomed = std::make_unique<HartModemCommPortWrapper>(loop.context(), lines);
        try {
            doomed->open(settings(line.path()));
        } catch (const std::system_error& e) {
            return e.code();
        }
        doomed->asyncWrite(*flood, countingCalls(calls));
        return std::error_code();
    });
    ASSERT_EQ(error, std::error_code());
    loop.run([] {});  // the queued completion ran before this

    // Cancelled with its first piece's completion queued, and its bytes freed.
    open(settings());
    loop.run([&] {
        port->asyncWrite(*flood, countingCalls(calls));
        port->cancel();
        flood.reset();
    });
    loop.run([] {});
    pty.receive(4096);  // room on the line for a further piece, if one were started
    loop.run([] {});
    EXPECT_EQ(*calls, 0);
}

TEST_F(HartModemPort, CountsFailedTransfers) {
    open(settings());
    setReadsFailWhenIdle(true);
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(readOnce().error, boost::asio::error::eof);
        EXPECT_TRUE(isHealthy());
    }

    // A transfer overtaken by a cancel counts neither way.
    setReadsFailWhenIdle(false);
    const auto calls = std::make_shared<std::atomic<int>>(0);
    std::uint8_t unused = 0;
    loop.run([&] {
        port->asyncReadByte(&unused, countingCalls(calls));
        port->cancel();
    });
    setReadsFailWhenIdle(true);
    EXPECT_EQ(readOnce().error, boost::asio::error::eof);
    EXPECT_FALSE(isHealthy());  // the fourth failure in a row
    EXPECT_EQ(*calls, 0);

    setReadsFailWhenIdle(false);
    pty.send({0x42});
    EXPECT_FALSE(readOnce().error);
    EXPECT_TRUE(isHealthy());  // one success restores

    setReadsFailWhenIdle(true);
    for (int i = 0; i < 4; ++i) readOnce();
    EXPECT_FALSE(isHealthy());
    EXPECT_EQ(closeError(port), std::error_code());
    EXPECT_TRUE(isHealthy());  // closing resets

    // On a closed port a transfer fails through the loop.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(readOnce().error, boost::asio::error::bad_descriptor);
    EXPECT_FALSE(isHealthy());
    open(settings());
    EXPECT_TRUE(isHealthy());  // opening resets
}

// A port the system refuses is error 6 whatever the reason; the reason goes to the log, where
// the user learns what to put right. Each case runs in a process of its own, as the user or
// controlling terminal it needs.
TEST(HartModemPortOpen, ARefusalLogsTheSystemsReason) {
    PseudoTerminal locked;
    ASSERT_EQ(::chmod(locked.path().c_str(), 0), 0);
    PseudoTerminal console;
    const auto asConsole = [&] { return ::setsid() >= 0 && ::ioctl(console.slave(), TIOCSCTTY, 0) == 0; };
    const struct {
        const char* name;
        std::string port;
        std::string reason;
        tarvel::test::ChildProcess::User user;
        std::function<bool()> prepare;
    } cases[] = {
        {"missing", "/nonexistent/ttyZEF", "No such file or directory", tarvel::test::ChildProcess::User::Same, {}},
        {"not in the group that may open it", locked.path(), "Permission denied",
         tarvel::test::ChildProcess::User::Unprivileged, {}},
        {"the server's own terminal", "tty", "Device or resource busy", tarvel::test::ChildProcess::User::Same,
         asConsole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tarvel::test::ChildProcess child(
            [&]() -> std::string {
                if (c.prepare && !c.prepare()) return "not prepared";
                const tarvel::test::LogCapture log(tarvel::zef_server::loggers::hartDriver());
                boost::asio::io_context loop;
                HartModemCommPortWrapper port(loop, std::make_shared<RecordingModemLines>());
                SerialPortSettings with;
                with.name = c.port;
                try {
                    port.open(with);
                    return "opened";
                } catch (const std::system_error& e) {
                    if (e.code() != make_error_code(CommunicationServerError::OPEN_CHANNEL_ERROR)) return e.what();
                }
                const auto path = c.port.front() == '/' ? c.port : "/dev/" + c.port;
                const auto expected = "error '" + c.port + "' : cannot open " + path + ": " + c.reason;
                const auto lines = log.lines();
                return lines == std::vector<std::string>{expected} ? "" : lines.empty() ? "no log line" : lines.back();
            },
            c.user);
        EXPECT_EQ(child.wait(), "");
    }
}

// socat links have no modem lines: with "rts_cts" the far end keys the modem and the lines are
// left as the port set-up left them; every other port gets DTR on, RTS off, then RTS keying.
TEST_F(HartModemPort, SocatRuleForTheModemLines) {
    const tarvel::test::TempDir dir;
    const auto socat = (dir / "socat-ttyA").string();
    const auto modem = (dir / "modem-ttyA").string();
    std::filesystem::create_symlink(pty.path(), socat);
    std::filesystem::create_symlink(pty.path(), modem);
    const Calls keyed = {"DTR+", "RTS-", "RTS+", "RTS-", "DTR-"};

    const struct {
        const char* flowControl;
        const std::string& name;
        Calls calls;
    } cases[] = {
        {"rts_cts", socat, {}},   {"rts_cts", modem, keyed},  {"none", socat, keyed},     {"none", modem, keyed},
        {"software", socat, keyed}, {"hardware", socat, keyed}, {"hardware", modem, keyed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.flowControl) + " " + c.name);
        const auto recorded = std::make_shared<RecordingModemLines>();
        const auto wrapper = makePort(recorded);
        auto with = settings(c.name);
        with.flowControl = c.flowControl;
        ASSERT_EQ(openError(wrapper, with), std::error_code());
        loop.run([&] {
            wrapper->setRts(true);
            wrapper->setRts(false);
            wrapper->setDtr(false);
        });
        EXPECT_EQ(recorded->calls(), c.calls);
    }

    // Every open decides again.
    auto with = settings(socat);
    open(with);
    EXPECT_EQ(closeError(port), std::error_code());
    with.name = modem;
    open(with);
    EXPECT_EQ(lines->calls(), (Calls{"DTR+", "RTS-"}));
}

}  // namespace
