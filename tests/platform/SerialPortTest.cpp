#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "platform/ModemLines.h"
#include "LineSpeed.h"
#include "platform/SerialPort.h"
#include "support/ChildProcess.h"
#include "support/PseudoTerminal.h"

namespace {

using namespace tarvel::platform;
using tarvel::test::ChildProcess;
using tarvel::test::lineSpeed;
using tarvel::test::PseudoTerminal;

TEST(SerialPortPath, NamesGoUnderDevPathsStayAsTheyAre) {
    struct Case {
        const char* name;
        const char* path;
    };
    const Case cases[] = {
        {"ttyUSB0", "/dev/ttyUSB0"},
        {"ttyS0", "/dev/ttyS0"},
        {"/dev/pts/3", "/dev/pts/3"},
        {"/tmp/socat-A", "/tmp/socat-A"},
        {"pts/3", "/dev/pts/3"},
    };
    for (const auto& c : cases) EXPECT_EQ(serialPortPath(c.name), c.path) << c.name;
}

// Any rate, also one without a standard constant; speed 0 would hang the line up.
TEST(SerialPortBaudRate, SetsAnyRateButNoneOrANegativeOne) {
    PseudoTerminal pty;
    for (const int rate : {64, 1200, 57600, 300}) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(setSerialBaudRate(pty.slave(), rate), std::error_code());
        EXPECT_EQ(lineSpeed(pty.slave()).output, static_cast<unsigned>(rate));
        EXPECT_EQ(lineSpeed(pty.slave()).input, static_cast<unsigned>(rate));
    }
    EXPECT_EQ(setSerialBaudRate(pty.slave(), 0), std::errc::invalid_argument);
    EXPECT_EQ(setSerialBaudRate(pty.slave(), -1200), std::errc::invalid_argument);
    EXPECT_EQ(lineSpeed(pty.slave()).output, 300u);
    EXPECT_EQ(setSerialBaudRate(kInvalidSerialHandle, 1200), std::errc::bad_file_descriptor);
}

int exclusiveFlag(int fd) {
    int flag = -1;
    ::ioctl(fd, TIOCGEXCL, &flag);
    return flag;
}

TEST(SerialPortOpen, RefusesWhatIsNoTerminal) {
    std::error_code error;
    SavedLineSettings saved;
    EXPECT_EQ(openSerialPort("/nonexistent/ttyZEF", saved, error), kInvalidSerialHandle);
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_EQ(openSerialPort("/dev/null", saved, error), kInvalidSerialHandle);
    EXPECT_EQ(error, std::errc::inappropriate_io_control_operation);
    EXPECT_EQ(saved, nullptr);
}

// Usually a user outside the "dialout" group; the reason comes back as the system gives it.
TEST(SerialPortOpen, RefusesADeviceTheUserMayNotOpen) {
    PseudoTerminal pty;
    ASSERT_EQ(::chmod(pty.path().c_str(), 0), 0);
    ChildProcess child(
        [&]() -> std::string {
            std::error_code error;
            SavedLineSettings saved;
            if (openSerialPort(pty.path(), saved, error) != kInvalidSerialHandle) return "opened";
            return error == std::errc::permission_denied ? "" : error.message();
        },
        ChildProcess::User::Unprivileged);
    EXPECT_EQ(child.wait(), "");
}

// Raw mode on the console the server runs in would take Ctrl+C from the user's shell, whatever
// name reaches it.
TEST(SerialPortOpen, RefusesTheControllingTerminal) {
    PseudoTerminal console;
    PseudoTerminal other;
    ChildProcess child([&]() -> std::string {
        if (::setsid() < 0 || ::ioctl(console.slave(), TIOCSCTTY, 0) != 0) return "no controlling terminal";
        termios cooked{};
        ::tcgetattr(console.slave(), &cooked);
        cooked.c_lflag |= ISIG | ICANON;
        ::tcsetattr(console.slave(), TCSANOW, &cooked);
        for (const std::string& path : {std::string("/dev/tty"), console.path()}) {
            std::error_code error;
            SavedLineSettings saved;
            if (openSerialPort(path, saved, error) != kInvalidSerialHandle) return path + " opened";
            if (error != std::errc::device_or_resource_busy) return path + ": " + error.message();
        }
        termios after{};
        ::tcgetattr(console.slave(), &after);
        if (!(after.c_lflag & ISIG) || !(after.c_lflag & ICANON)) return "the console lost its line settings";
        std::error_code error;
        SavedLineSettings saved;
        const auto port = openSerialPort(other.path(), saved, error);
        if (port == kInvalidSerialHandle) return "another terminal: " + error.message();
        closeSerialPort(port, saved);
        return {};
    });
    EXPECT_EQ(child.wait(), "");
}

// Whatever the port was set to before, it is set to again when we let it go: a terminal left in
// raw mode, or at our speed, is no longer what its user set up.
TEST(SerialPortOpen, PutsTheLineBackWhenReleased) {
    PseudoTerminal pty;
    termios before{};
    ::tcgetattr(pty.slave(), &before);
    before.c_lflag |= ISIG | ICANON | ECHO;
    before.c_iflag |= ICRNL;
    ::cfsetspeed(&before, B9600);
    ::tcsetattr(pty.slave(), TCSANOW, &before);

    std::error_code error;
    SavedLineSettings saved;
    const auto port = openSerialPort(pty.path(), saved, error);
    ASSERT_NE(port, kInvalidSerialHandle) << error.message();
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(setSerialBaudRate(port, 64), std::error_code());
    termios raw{};
    ::tcgetattr(pty.slave(), &raw);
    EXPECT_FALSE(raw.c_lflag & (ISIG | ICANON | ECHO));

    closeSerialPort(port, saved);
    termios after{};
    ::tcgetattr(pty.slave(), &after);
    EXPECT_EQ(after.c_lflag & (ISIG | ICANON | ECHO), ISIG | ICANON | ECHO);
    EXPECT_TRUE(after.c_iflag & ICRNL);
    EXPECT_EQ(lineSpeed(pty.slave()).output, 9600u);
}

// A second holder is refused before it changes anything of the first holder's line, and the
// device is free again once the first holder has closed it.
TEST(SerialPortOpen, IsExclusiveUntilClosed) {
    PseudoTerminal pty;
    std::error_code error;
    SavedLineSettings saved;
    const auto first = openSerialPort(pty.path(), saved, error);
    ASSERT_NE(first, kInvalidSerialHandle) << error.message();
    EXPECT_EQ(exclusiveFlag(pty.slave()), 1);

    termios ios{};
    ::tcgetattr(pty.slave(), &ios);
    ios.c_lflag |= ECHO;  // the first holder's own setting
    ::tcsetattr(pty.slave(), TCSANOW, &ios);

    SavedLineSettings refused;
    EXPECT_EQ(openSerialPort(pty.path(), refused, error), kInvalidSerialHandle);
    // The exclusive mode refuses the open (EBUSY); root passes it, and the lock refuses (EAGAIN).
    EXPECT_TRUE(error == std::errc::device_or_resource_busy || error == std::errc::resource_unavailable_try_again)
        << error.message();
    ::tcgetattr(pty.slave(), &ios);
    EXPECT_TRUE(ios.c_lflag & ECHO);
    EXPECT_EQ(exclusiveFlag(pty.slave()), 1);

    closeSerialPort(first, saved);
    EXPECT_EQ(exclusiveFlag(pty.slave()), 0);
    const auto again = openSerialPort(pty.path(), saved, error);
    ASSERT_NE(again, kInvalidSerialHandle) << error.message();
    ::tcgetattr(pty.slave(), &ios);
    EXPECT_FALSE(ios.c_lflag & (ECHO | ICANON));  // binary mode
    closeSerialPort(again, saved);
}

TEST(SerialPortQueues, CountsAndPurgesReceivedBytes) {
    PseudoTerminal pty;
    std::error_code error;
    SavedLineSettings saved;
    const auto port = openSerialPort(pty.path(), saved, error);
    ASSERT_NE(port, kInvalidSerialHandle) << error.message();
    EXPECT_EQ(serialInputQueueSize(port), 0u);

    pty.send({0x01, 0x02, 0x03});
    // The pty hands bytes over asynchronously; wait for them with a deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (serialInputQueueSize(port) < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(serialInputQueueSize(port), 3u);
    purgeSerialPort(port);
    EXPECT_EQ(serialInputQueueSize(port), 0u);
    closeSerialPort(port, saved);

    EXPECT_EQ(serialInputQueueSize(kInvalidSerialHandle), 0u);
    purgeSerialPort(kInvalidSerialHandle);  // ignored
}

// A pty has no modem lines, so the switch reports failure there; it never throws.
TEST(ModemLines, ReportFailureWithoutThrowing) {
    PseudoTerminal pty;
    const auto lines = systemModemLines();
    EXPECT_EQ(lines->setRts(pty.slave(), true), 0);
    EXPECT_EQ(lines->setDtr(pty.slave(), false), 0);
    EXPECT_EQ(lines->setRts(kInvalidSerialHandle, false), 0);
}

}  // namespace
