#pragma once
// What the web server does with the socket of each accepted connection: transfers that never
// block, waits with a time limit, and a shutdown that wakes whoever waits on the socket.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvel::platform {

/// The system's socket handle, as the HTTP library gives it (an int on Linux, a SOCKET on
/// Windows).
using SocketId = std::intptr_t;

/// Results of the transfers besides a byte count: nothing is there yet (or no room is), or the
/// socket failed.
inline constexpr std::ptrdiff_t kWouldBlock = -1;
inline constexpr std::ptrdiff_t kSocketFailed = -2;

enum class SocketWait { Ready, TimedOut, Failed };

/// Makes the transfers below return at once on this socket (Windows switches the socket to
/// non-blocking mode; Linux asks so in each transfer). False when the system refuses.
bool prepareConnection(SocketId socket);

/// Waits until the socket has bytes to read, its peer has closed it or it failed (Ready), or
/// the time has passed. A negative time is no wait.
SocketWait waitToReceive(SocketId socket, std::chrono::milliseconds timeout);
/// Waits until the socket takes more bytes (or failed), or the time has passed.
SocketWait waitToSend(SocketId socket, std::chrono::milliseconds timeout);

/// Up to `size` bytes: their count, 0 once the peer has closed, kWouldBlock or kSocketFailed.
std::ptrdiff_t receiveSome(SocketId socket, char* data, std::size_t size);
/// As receiveSome, but the bytes stay to be received.
std::ptrdiff_t peekSome(SocketId socket, char* data, std::size_t size);
/// The count of bytes that have arrived and wait to be received (0 also once the peer has
/// closed), or kSocketFailed.
std::ptrdiff_t bytesToReceive(SocketId socket);
/// The count of bytes the system took, kWouldBlock or kSocketFailed; a closed peer is a failure,
/// never a signal.
std::ptrdiff_t sendSome(SocketId socket, const char* data, std::size_t size);

/// The numeric address ("127.0.0.1", "::1") and port of the peer; false when unknown.
bool peerAddress(SocketId socket, std::string& ip, int& port);
/// The same of this end; of a listening socket, the address it is bound to ("0.0.0.0" for
/// every interface).
bool localAddress(SocketId socket, std::string& ip, int& port);

/// Lets the process hold at least `count` open sockets where the system limits it per process
/// and the limit can be raised (Linux: the soft limit of open files, up to the hard one). False
/// when it cannot.
bool allowOpenSockets(std::size_t count);

/// Ends receiving: a thread that waits to receive returns (on Linux; Windows leaves it waiting),
/// and receives find the end of the stream. Sending goes on.
void stopReceiving(SocketId socket);
/// Ends sending: the peer reads the end of the stream once it has read what was sent, while
/// what it still sends may be received.
void stopSending(SocketId socket);
/// Ends both directions; a thread that waits on the socket or transfers on it returns.
void shutdownSocket(SocketId socket);
void closeSocket(SocketId socket);

}  // namespace tarvel::platform
