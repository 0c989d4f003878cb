#include "platform/ConnectionSocket.h"

#include <winsock2.h>

#include <algorithm>
#include <climits>

#include "platform/SocketAddress.h"

namespace tarvel::platform {
namespace {

SOCKET handle(SocketId socket) { return static_cast<SOCKET>(socket); }

SocketWait waitFor(SocketId socket, short events, std::chrono::milliseconds timeout) {
    WSAPOLLFD waiting{handle(socket), events, 0};
    const auto millis = std::clamp<long long>(timeout.count(), 0, INT_MAX);
    const int ready = ::WSAPoll(&waiting, 1, static_cast<INT>(millis));
    if (ready > 0) return (waiting.revents & POLLNVAL) != 0 ? SocketWait::Failed : SocketWait::Ready;
    return ready == 0 ? SocketWait::TimedOut : SocketWait::Failed;
}

// Winsock takes an int count.
int chunk(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

std::ptrdiff_t transferred(int result) {
    if (result != SOCKET_ERROR) return result;
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : kSocketFailed;
}

bool nameOf(SocketId socket, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    int size = sizeof address;
    const auto named = peer ? ::getpeername(handle(socket), reinterpret_cast<sockaddr*>(&address), &size)
                            : ::getsockname(handle(socket), reinterpret_cast<sockaddr*>(&address), &size);
    return named == 0 && addressText(address, ip, port);
}

}  // namespace

// An accepted socket takes the listening socket's mode, which is blocking.
bool prepareConnection(SocketId socket) {
    u_long nonBlocking = 1;
    return ::ioctlsocket(handle(socket), FIONBIO, &nonBlocking) == 0;
}

SocketWait waitToReceive(SocketId socket, std::chrono::milliseconds timeout) { return waitFor(socket, POLLRDNORM, timeout); }

SocketWait waitToSend(SocketId socket, std::chrono::milliseconds timeout) { return waitFor(socket, POLLWRNORM, timeout); }

std::ptrdiff_t receiveSome(SocketId socket, char* data, std::size_t size) {
    return transferred(::recv(handle(socket), data, chunk(size), 0));
}

std::ptrdiff_t peekSome(SocketId socket, char* data, std::size_t size) {
    return transferred(::recv(handle(socket), data, chunk(size), MSG_PEEK));
}

std::ptrdiff_t bytesToReceive(SocketId socket) {
    u_long count = 0;
    if (::ioctlsocket(handle(socket), FIONREAD, &count) != 0) return kSocketFailed;
    return static_cast<std::ptrdiff_t>(count);
}

std::ptrdiff_t sendSome(SocketId socket, const char* data, std::size_t size) {
    return transferred(::send(handle(socket), data, chunk(size), 0));
}

bool peerAddress(SocketId socket, std::string& ip, int& port) { return nameOf(socket, true, ip, port); }

bool localAddress(SocketId socket, std::string& ip, int& port) { return nameOf(socket, false, ip, port); }

// Sockets are handles, which the system does not count against a per-process limit of files.
bool allowOpenSockets(std::size_t) { return true; }

void stopReceiving(SocketId socket) { (void)::shutdown(handle(socket), SD_RECEIVE); }

void stopSending(SocketId socket) { (void)::shutdown(handle(socket), SD_SEND); }

void shutdownSocket(SocketId socket) { (void)::shutdown(handle(socket), SD_BOTH); }

void closeSocket(SocketId socket) { (void)::closesocket(handle(socket)); }

}  // namespace tarvel::platform
