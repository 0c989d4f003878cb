#include "platform/ConnectionSocket.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/SocketAddress.h"

namespace tarvel::platform {
namespace {

int fd(SocketId socket) { return static_cast<int>(socket); }

SocketWait waitFor(SocketId socket, short events, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd waiting{fd(socket), events, 0};
        const int ready = ::poll(&waiting, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (ready > 0) return (waiting.revents & POLLNVAL) != 0 ? SocketWait::Failed : SocketWait::Ready;
        if (ready == 0) return SocketWait::TimedOut;
        if (errno != EINTR) return SocketWait::Failed;
    }
}

std::ptrdiff_t transferred(ssize_t result) {
    if (result >= 0) return result;
    return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : kSocketFailed;
}

std::ptrdiff_t receive(SocketId socket, char* data, std::size_t size, int flags) {
    ssize_t result;
    do {
        result = ::recv(fd(socket), data, size, flags | MSG_DONTWAIT);
    } while (result < 0 && errno == EINTR);
    return transferred(result);
}

bool nameOf(SocketId socket, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    const auto named = peer ? ::getpeername(fd(socket), reinterpret_cast<sockaddr*>(&address), &size)
                            : ::getsockname(fd(socket), reinterpret_cast<sockaddr*>(&address), &size);
    return named == 0 && addressText(address, ip, port);
}

}  // namespace

// Every transfer passes MSG_DONTWAIT: no system call is needed here.
bool prepareConnection(SocketId) { return true; }

SocketWait waitToReceive(SocketId socket, std::chrono::milliseconds timeout) { return waitFor(socket, POLLIN, timeout); }

SocketWait waitToSend(SocketId socket, std::chrono::milliseconds timeout) { return waitFor(socket, POLLOUT, timeout); }

std::ptrdiff_t receiveSome(SocketId socket, char* data, std::size_t size) { return receive(socket, data, size, 0); }

std::ptrdiff_t peekSome(SocketId socket, char* data, std::size_t size) { return receive(socket, data, size, MSG_PEEK); }

std::ptrdiff_t bytesToReceive(SocketId socket) {
    int count = 0;
    return ::ioctl(fd(socket), FIONREAD, &count) == 0 ? count : kSocketFailed;
}

std::ptrdiff_t sendSome(SocketId socket, const char* data, std::size_t size) {
    ssize_t result;
    do {
        result = ::send(fd(socket), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (result < 0 && errno == EINTR);
    return transferred(result);
}

bool peerAddress(SocketId socket, std::string& ip, int& port) { return nameOf(socket, true, ip, port); }

bool localAddress(SocketId socket, std::string& ip, int& port) { return nameOf(socket, false, ip, port); }

bool allowOpenSockets(std::size_t count) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= count) return true;
    // As far as the hard limit allows, when that is lower.
    const bool enough = limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= count;
    limit.rlim_cur = enough ? count : limit.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 && enough;
}

void stopReceiving(SocketId socket) { (void)::shutdown(fd(socket), SHUT_RD); }

void stopSending(SocketId socket) { (void)::shutdown(fd(socket), SHUT_WR); }

void shutdownSocket(SocketId socket) { (void)::shutdown(fd(socket), SHUT_RDWR); }

void closeSocket(SocketId socket) { (void)::close(fd(socket)); }

}  // namespace tarvel::platform
