#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "platform/ModemLines.h"
#include "platform/SerialPort.h"
#include "support/PseudoTerminal.h"

namespace {

using namespace tarvel::platform;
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

TEST(SerialPortBaudRate, ZeroIsNoSpeed) {
    EXPECT_FALSE(isApplicableBaudRate(0));
    EXPECT_TRUE(isApplicableBaudRate(1200));
}

int exclusiveFlag(int fd) {
    int flag = -1;
    ::ioctl(fd, TIOCGEXCL, &flag);
    return flag;
}

TEST(SerialPortOpen, RefusesWhatIsNoTerminal) {
    std::error_code error;
    EXPECT_EQ(openSerialPort("/nonexistent/ttyZEF", error), kInvalidSerialHandle);
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_EQ(openSerialPort("/dev/null", error), kInvalidSerialHandle);
    EXPECT_EQ(error, std::errc::inappropriate_io_control_operation);
}

// A second holder is refused before it changes anything of the first holder's line, and the
// device is free again once the first holder has closed it.
TEST(SerialPortOpen, IsExclusiveUntilClosed) {
    PseudoTerminal pty;
    std::error_code error;
    const auto first = openSerialPort(pty.path(), error);
    ASSERT_NE(first, kInvalidSerialHandle) << error.message();
    EXPECT_EQ(exclusiveFlag(pty.slave()), 1);

    termios ios{};
    ::tcgetattr(pty.slave(), &ios);
    ios.c_lflag |= ECHO;  // the first holder's own setting
    ::tcsetattr(pty.slave(), TCSANOW, &ios);

    EXPECT_EQ(openSerialPort(pty.path(), error), kInvalidSerialHandle);
    EXPECT_EQ(error, std::errc::resource_unavailable_try_again);
    ::tcgetattr(pty.slave(), &ios);
    EXPECT_TRUE(ios.c_lflag & ECHO);
    EXPECT_EQ(exclusiveFlag(pty.slave()), 1);

    closeSerialPort(first);
    EXPECT_EQ(exclusiveFlag(pty.slave()), 0);
    const auto again = openSerialPort(pty.path(), error);
    ASSERT_NE(again, kInvalidSerialHandle) << error.message();
    ::tcgetattr(pty.slave(), &ios);
    EXPECT_FALSE(ios.c_lflag & (ECHO | ICANON));  // binary mode
    closeSerialPort(again);
}

TEST(SerialPortQueues, CountsAndPurgesReceivedBytes) {
    PseudoTerminal pty;
    std::error_code error;
    const auto port = openSerialPort(pty.path(), error);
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
    closeSerialPort(port);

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
