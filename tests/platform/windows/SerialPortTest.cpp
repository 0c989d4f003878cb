// The Windows serial port calls, on a COM port backed by a pseudo-terminal under wine.

#include <windows.h>

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "platform/ModemLines.h"
#include "platform/SerialPort.h"
#include "support/ComPortPair.h"

namespace {

using namespace tarvel::platform;
using tarvel::test::ComPortPair;

TEST(SerialPortPath, NamesGoUnderTheDevicePrefixBackslashesStayAsTheyAre) {
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"COM3", "\\\\.\\COM3"},
        {"COM12", "\\\\.\\COM12"},
        {"\\\\.\\COM12", "\\\\.\\COM12"},
        {"\\\\?\\FTDIBUS#VID_0403", "\\\\?\\FTDIBUS#VID_0403"},
    };
    for (const auto& c : cases) EXPECT_EQ(serialPortPath(c.name), c.path) << c.name;
}

// The sandbox of scripts/test-windows has no serial devices, so COM1 is missing as on a
// machine without ports; the system's own code is kept for the log.
TEST(SerialPortOpen, AMissingPortGivesTheSystemsCode) {
    std::error_code error;
    SavedLineSettings saved;
    EXPECT_EQ(openSerialPort(serialPortPath("COM99"), saved, error), kInvalidSerialHandle);
    EXPECT_EQ(error, std::error_code(ERROR_FILE_NOT_FOUND, std::system_category()));
    EXPECT_EQ(saved, nullptr);
}

class SerialPortPair : public ::testing::Test {
protected:
    void SetUp() override {
        if (!pair.ready()) GTEST_SKIP() << pair.why();
        port = openSerialPort(serialPortPath(pair.name()), saved, error);
        ASSERT_NE(port, kInvalidSerialHandle) << error.message();
    }
    void TearDown() override {
        if (port != kInvalidSerialHandle) closeSerialPort(port, saved);
    }
    DCB state() const {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        EXPECT_TRUE(::GetCommState(port, &dcb));
        return dcb;
    }

    ComPortPair pair;
    std::error_code error;
    SavedLineSettings saved;
    SerialHandle port = kInvalidSerialHandle;
};

// Binary mode at 9600 bit/s, 8 data bits, no parity, one stop bit, no flow control, reads that
// end once a byte has come: as the event-loop library would have set the port up.
TEST_F(SerialPortPair, OpensInBinaryModeWithReadsThatEndAfterAByte) {
    const DCB dcb = state();
    EXPECT_TRUE(dcb.fBinary);
    EXPECT_EQ(dcb.BaudRate, 9600u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_FALSE(dcb.fOutxCtsFlow);
    EXPECT_FALSE(dcb.fOutX);
    EXPECT_FALSE(dcb.fInX);
    COMMTIMEOUTS timeouts{};
    ASSERT_TRUE(::GetCommTimeouts(port, &timeouts));
    EXPECT_EQ(timeouts.ReadIntervalTimeout, 1u);
    EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 0u);
    EXPECT_NE(saved, nullptr);
}

// What the port was set to before the open comes back with the release.
TEST_F(SerialPortPair, PutsTheLineBackWhenReleased) {
    closeSerialPort(port, saved);
    port = kInvalidSerialHandle;
    const auto path = serialPortPath(pair.name());
    const auto setUpBySomeoneElse = [&](DWORD baudRate, DWORD readInterval) {
        const HANDLE other = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(::GetCommState(other, &dcb));
        dcb.BaudRate = baudRate;
        EXPECT_TRUE(::SetCommState(other, &dcb));
        COMMTIMEOUTS timeouts{readInterval, 0, 0, 0, 0};
        EXPECT_TRUE(::SetCommTimeouts(other, &timeouts));
        ::CloseHandle(other);
    };
    const auto lineOfSomeoneElse = [&] {
        const HANDLE other = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        COMMTIMEOUTS timeouts{};
        ::GetCommState(other, &dcb);
        ::GetCommTimeouts(other, &timeouts);
        ::CloseHandle(other);
        return std::pair(dcb.BaudRate, timeouts.ReadIntervalTimeout);
    };
    // Wine keeps time-outs with each handle, Windows with the port.
    const DWORD readInterval = tarvel::test::underWine() ? 0 : 50;
    setUpBySomeoneElse(4800, readInterval);
    ASSERT_EQ(lineOfSomeoneElse(), std::pair(DWORD{4800}, readInterval));

    port = openSerialPort(path, saved, error);
    ASSERT_NE(port, kInvalidSerialHandle) << error.message();
    EXPECT_EQ(state().BaudRate, 9600u);
    closeSerialPort(port, saved);
    port = kInvalidSerialHandle;
    EXPECT_EQ(lineOfSomeoneElse(), std::pair(DWORD{4800}, readInterval));
}

TEST_F(SerialPortPair, SetsTheBaudRateButNoneOrANegativeOne) {
    for (const int rate : {1200, 57600, 300}) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(setSerialBaudRate(port, rate), std::error_code());
        EXPECT_EQ(state().BaudRate, static_cast<DWORD>(rate));
    }
    EXPECT_EQ(setSerialBaudRate(port, 0), std::errc::invalid_argument);
    EXPECT_EQ(setSerialBaudRate(port, -1200), std::errc::invalid_argument);
    EXPECT_EQ(state().BaudRate, 300u);
    EXPECT_EQ(setSerialBaudRate(kInvalidSerialHandle, 1200), std::error_code(ERROR_INVALID_HANDLE, std::system_category()));
}

// Windows keeps a port to its first holder; wine does not, so this runs on Windows only.
TEST_F(SerialPortPair, IsExclusiveUntilClosed) {
    if (tarvel::test::underWine()) GTEST_SKIP() << "wine lets a second process open a port that is open";
    SavedLineSettings refused;
    EXPECT_EQ(openSerialPort(serialPortPath(pair.name()), refused, error), kInvalidSerialHandle);
    EXPECT_EQ(error, std::error_code(ERROR_ACCESS_DENIED, std::system_category()));
    closeSerialPort(port, saved);
    port = openSerialPort(serialPortPath(pair.name()), saved, error);
    EXPECT_NE(port, kInvalidSerialHandle) << error.message();
}

TEST_F(SerialPortPair, CountsAndPurgesReceivedBytes) {
    EXPECT_EQ(serialInputQueueSize(port), 0u);
    pair.send({0x01, 0x02, 0x03});
    // The bytes pass through socat; wait for them with a deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (serialInputQueueSize(port) < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(serialInputQueueSize(port), 3u);
    purgeSerialPort(port);
    EXPECT_EQ(serialInputQueueSize(port), 0u);

    EXPECT_EQ(serialInputQueueSize(kInvalidSerialHandle), 0u);
    purgeSerialPort(kInvalidSerialHandle);  // ignored
}

// A pseudo-terminal has no modem lines, so the switch reports failure there; it never throws.
TEST_F(SerialPortPair, ModemLinesReportFailureWithoutThrowing) {
    const auto lines = systemModemLines();
    if (tarvel::test::underWine()) {
        EXPECT_EQ(lines->setRts(port, true), 0);
        EXPECT_EQ(lines->setDtr(port, false), 0);
    }
    EXPECT_EQ(lines->setRts(kInvalidSerialHandle, false), 0);
    EXPECT_EQ(lines->setDtr(kInvalidSerialHandle, true), 0);
}

}  // namespace
