#pragma once
// A TCP connection to a local port, for HTTP requests written byte by byte: what a browser or
// an attacker sends, without a client library that would tidy it up.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

namespace tarvel::test {

namespace raw_socket {
#ifdef _WIN32
using Descriptor = SOCKET;
inline const Descriptor kNone = INVALID_SOCKET;
inline void close(Descriptor socket) { ::closesocket(socket); }
inline int poll(pollfd* waiting, int timeout) { return ::WSAPoll(waiting, 1, timeout); }
inline bool interrupted() { return false; }  // Windows' calls are not interrupted by signals
constexpr int kSendFlags = 0;
#else
using Descriptor = int;
constexpr Descriptor kNone = -1;
inline void close(Descriptor socket) { ::close(socket); }
inline int poll(pollfd* waiting, int timeout) { return ::poll(waiting, 1, timeout); }
inline bool interrupted() { return errno == EINTR; }
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif
}  // namespace raw_socket

class RawConnection {
public:
    /// Connects to 127.0.0.1 (or ::1) at `port`; see connected().
    explicit RawConnection(int port, bool ipv6 = false) {
#ifdef _WIN32
        fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
#else
        fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
        if (fd == raw_socket::kNone) return;
        int result = -1;
        if (ipv6) {
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_port = htons(static_cast<std::uint16_t>(port));
            address.sin6_addr = in6addr_loopback;
            result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        } else {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
        if (result != 0) {
            raw_socket::close(fd);
            fd = raw_socket::kNone;
        }
    }
    ~RawConnection() {
        if (fd != raw_socket::kNone) raw_socket::close(fd);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return fd != raw_socket::kNone; }

    /// False when not all of it could be written (the server may have closed already).
    bool send(const std::string& bytes) {
        std::size_t sent = 0;
        while (connected() && sent < bytes.size()) {
            const auto n = ::send(fd, bytes.data() + sent, static_cast<int>(bytes.size() - sent), raw_socket::kSendFlags);
            if (n < 0 && raw_socket::interrupted()) continue;
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return connected();
    }

    /// What arrives until the server closes the connection (after what receiveReply kept);
    /// `closed` tells whether it did within `timeout` (a reset counts as closed).
    std::string receiveAll(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::string received = std::exchange(pending, std::string());
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        closed = false;
        while (connected()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return received;
            pollfd waiting{fd, POLLIN, 0};
            const int ready = raw_socket::poll(&waiting, static_cast<int>(left.count()));
            if (ready < 0 && raw_socket::interrupted()) continue;
            if (ready <= 0) return received;
            char buffer[65536];
            const auto n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && raw_socket::interrupted()) continue;
            if (n <= 0) {
                closed = true;
                reset = n < 0;
                return received;
            }
            received.append(buffer, static_cast<std::size_t>(n));
        }
        return received;
    }

    /// The next whole reply, its head and the body of the length its head states (none when
    /// `headOnly`, as for a HEAD request, or for an interim "100 Continue"), as raw bytes; what
    /// came of it when the connection ended or the time ran out first (`closed` tells which, as
    /// for receiveAll). Bytes of further replies are kept for the next call.
    std::string receiveReply(std::chrono::milliseconds timeout = std::chrono::seconds(10), bool headOnly = false) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        closed = false;
        for (;;) {
            const auto headEnd = pending.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                const auto head = pending.substr(0, headEnd + 4);
                std::size_t length = 0;
                const bool interim = head.compare(0, 10, "HTTP/1.1 1") == 0;
                if (!headOnly && !interim) length = contentLength(head);
                if (pending.size() >= head.size() + length) {
                    auto reply = pending.substr(0, head.size() + length);
                    pending.erase(0, reply.size());
                    return reply;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readable(left)) break;
            const auto more = receive(65536, std::chrono::milliseconds(0));
            if (closed) break;
            pending += more;
        }
        return std::exchange(pending, std::string());
    }

    /// Up to `most` bytes, as many as have come within `timeout` (at least one unless the time
    /// ran out or the server closed); `closed` as for receiveAll.
    std::string receive(std::size_t most, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::string received;
        closed = false;
        if (!connected() || !readable(timeout)) return received;
        received.resize(most);
        auto n = ::recv(fd, &received[0], static_cast<int>(most), 0);
        while (n < 0 && raw_socket::interrupted()) n = ::recv(fd, &received[0], static_cast<int>(most), 0);
        closed = n <= 0;
        received.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return received;
    }

    /// Whether bytes (or the end of the connection) are there to be received within `timeout`;
    /// nothing is taken.
    bool readable(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd waiting{fd, POLLIN, 0};
            const int ready = raw_socket::poll(&waiting, static_cast<int>(std::max<long long>(left.count(), 0)));
            if (ready < 0 && raw_socket::interrupted()) continue;
            return ready > 0;
        }
    }

    /// Whether what was sent has reached the server's system within `timeout` (acknowledged by
    /// it), so that a stop right after meets it as arrived: a send on loopback may still be on its
    /// way when it returns. Windows keeps no such count: true there.
    bool delivered(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
#ifdef _WIN32
        (void)timeout;
        return connected();
#else
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int unacknowledged = 0;
            if (!connected() || ::ioctl(fd, SIOCOUTQ, &unacknowledged) != 0) return false;
            if (unacknowledged == 0) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            pollfd none{-1, 0, 0};  // a millisecond's pause
            (void)raw_socket::poll(&none, 1);
        }
#endif
    }

    /// Set by receiveAll and receive.
    bool closed = false;
    /// Set by receiveAll: the connection ended in a failure (a reset), not in the server's close.
    bool reset = false;

private:
    /// The value of the head's Content-Length; 0 without one.
    static std::size_t contentLength(const std::string& head) {
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        const auto at = lower.find("\r\ncontent-length:");
        return at == std::string::npos ? 0 : static_cast<std::size_t>(std::strtoull(head.c_str() + at + 17, nullptr, 10));
    }

    raw_socket::Descriptor fd = raw_socket::kNone;
    std::string pending;  ///< received bytes of replies not yet taken
};

}  // namespace tarvel::test
