#include "platform/SerialPort.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace tarvel::platform {
namespace {

std::error_code lastError() { return {errno, std::system_category()}; }

// Binary mode as the event-loop library sets it up when it opens a port itself.
bool makeRaw(int fd) {
    termios ios{};
    if (::tcgetattr(fd, &ios) != 0) return false;
    ::cfmakeraw(&ios);
    ios.c_iflag |= IGNPAR;
    ios.c_cflag |= CREAD | CLOCAL;
    return ::tcsetattr(fd, TCSANOW, &ios) == 0;
}

}  // namespace

std::string serialPortPath(const std::string& name) {
    return !name.empty() && name.front() == '/' ? name : "/dev/" + name;
}

SerialHandle openSerialPort(const std::string& path, std::error_code& error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = lastError();
        return kInvalidSerialHandle;
    }
    // The order matters: a device that is no terminal is refused before it is locked, and the
    // settings are changed only once the device is ours, never under another holder's feet.
    // flock keeps out every process that locks too (root included); TIOCEXCL keeps out the
    // other programs that open the device after us, except root's.
    termios probe{};
    if (::tcgetattr(fd, &probe) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        error = lastError();
        ::close(fd);  // the exclusive flag, if any, is another holder's: leave it
        return kInvalidSerialHandle;
    }
    if (!makeRaw(fd)) {
        error = lastError();
        closeSerialPort(fd);
        return kInvalidSerialHandle;
    }
    error.clear();
    return fd;
}

void releaseSerialPort(SerialHandle handle) {
    // The exclusive flag belongs to the terminal, not to our descriptor: it would outlive our
    // close while anyone else still holds the device open. The lock goes with the descriptor.
    ::ioctl(handle, TIOCNXCL);
}

void closeSerialPort(SerialHandle handle) {
    releaseSerialPort(handle);
    ::close(handle);
}

bool isApplicableBaudRate(int baudRate) { return baudRate != 0; }

void purgeSerialPort(SerialHandle handle) {
    ::tcflush(handle, TCIFLUSH);
    ::tcflush(handle, TCOFLUSH);
}

std::uint32_t serialInputQueueSize(SerialHandle handle) {
    int count = 0;
    if (::ioctl(handle, FIONREAD, &count) != 0 || count < 0) return 0;
    return static_cast<std::uint32_t>(count);
}

}  // namespace tarvel::platform
