#include "platform/SerialPort.h"

// The kernel's termios2 (and not <termios.h>, whose struct clashes with it): only termios2
// carries a speed of any value (BOTHER), and saving and restoring it keeps such a speed too.
#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace tarvel::platform {

struct LineSettings {
    termios2 line{};
};

namespace {

std::error_code lastError() { return {errno, std::system_category()}; }

bool readLine(int fd, termios2& line) { return ::ioctl(fd, TCGETS2, &line) == 0; }
bool writeLine(int fd, const termios2& line) { return ::ioctl(fd, TCSETS2, &line) == 0; }

// Binary mode as the event-loop library sets it up when it opens a port itself (cfmakeraw,
// then parity errors ignored, receiver on, modem status ignored).
bool makeRaw(int fd) {
    termios2 line{};
    if (!readLine(fd, line)) return false;
    line.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    line.c_iflag |= IGNPAR;
    line.c_oflag &= ~OPOST;
    line.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    line.c_cflag &= ~(CSIZE | PARENB);
    line.c_cflag |= CS8 | CREAD | CLOCAL;
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    return writeLine(fd, line);
}

// The constant of a rate that has one, 0 otherwise.
tcflag_t standardSpeed(int baudRate) {
    static constexpr struct {
        int rate;
        tcflag_t constant;
    } kSpeeds[] = {
        {50, B50},         {75, B75},           {110, B110},         {134, B134},         {150, B150},
        {200, B200},       {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
        {2400, B2400},     {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
        {57600, B57600},   {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000}, {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
        {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
    };
    for (const auto& speed : kSpeeds) {
        if (speed.rate == baudRate) return speed.constant;
    }
    return 0;
}

// The terminal asks for its session only from its own session's members: a device that answers
// with ours is our controlling terminal, whichever name reached it ("tty", "/dev/pts/3", ...).
bool isControllingTerminal(int fd) {
    pid_t session = 0;
    return ::ioctl(fd, TIOCGSID, &session) == 0 && session == ::getsid(0);
}

}  // namespace

std::string serialPortPath(const std::string& name) {
    return !name.empty() && name.front() == '/' ? name : "/dev/" + name;
}

SerialHandle openSerialPort(const std::string& path, SavedLineSettings& saved, std::error_code& error) {
    saved.reset();
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = lastError();
        return kInvalidSerialHandle;
    }
    // The order matters: a device that is no terminal, or is the console we run in, is refused
    // before it is locked, and the settings are changed only once the device is ours, never under
    // another holder's feet. flock keeps out every process that locks too (root included);
    // TIOCEXCL keeps out the other programs that open the device after us, except root's.
    auto found = std::make_shared<LineSettings>();
    if (!readLine(fd, found->line)) {
        error = lastError();
        ::close(fd);
        return kInvalidSerialHandle;
    }
    if (isControllingTerminal(fd)) {
        error = std::make_error_code(std::errc::device_or_resource_busy);
        ::close(fd);
        return kInvalidSerialHandle;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        error = lastError();
        ::close(fd);  // the exclusive flag, if any, is another holder's: leave it
        return kInvalidSerialHandle;
    }
    if (!makeRaw(fd)) {
        error = lastError();
        closeSerialPort(fd, found);
        return kInvalidSerialHandle;
    }
    saved = std::move(found);
    error.clear();
    return fd;
}

void releaseSerialPort(SerialHandle handle, const SavedLineSettings& saved) {
    // Immediately, not after the output drained: a line stopped by flow control would never
    // drain, and closing must not hang.
    if (saved) (void)writeLine(handle, saved->line);
    // The exclusive flag belongs to the terminal, not to our descriptor: it would outlive our
    // close while anyone else still holds the device open. The lock goes with the descriptor.
    ::ioctl(handle, TIOCNXCL);
}

void closeSerialPort(SerialHandle handle, const SavedLineSettings& saved) {
    releaseSerialPort(handle, saved);
    ::close(handle);
}

std::error_code setSerialBaudRate(SerialHandle handle, int baudRate) {
    if (baudRate <= 0) return std::make_error_code(std::errc::invalid_argument);
    termios2 line{};
    if (!readLine(handle, line)) return lastError();
    // A standard rate by its constant, as every other program sets and reads it (input follows
    // output); any other rate as a number, with BOTHER, for output and input alike.
    line.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    const auto standard = standardSpeed(baudRate);
    line.c_cflag |= standard != 0 ? standard : BOTHER | (BOTHER << IBSHIFT);
    line.c_ospeed = static_cast<speed_t>(baudRate);
    line.c_ispeed = static_cast<speed_t>(baudRate);
    if (!writeLine(handle, line)) return lastError();
    return {};
}

void purgeSerialPort(SerialHandle handle) {
    ::ioctl(handle, TCFLSH, TCIFLUSH);
    ::ioctl(handle, TCFLSH, TCOFLUSH);
}

std::uint32_t serialInputQueueSize(SerialHandle handle) {
    int count = 0;
    if (::ioctl(handle, FIONREAD, &count) != 0 || count < 0) return 0;
    return static_cast<std::uint32_t>(count);
}

}  // namespace tarvel::platform
