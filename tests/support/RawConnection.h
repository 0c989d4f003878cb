#pragma once
// A TCP connection to a local port, for HTTP requests written byte by byte: what a browser or
// an attacker sends, without a client library that would tidy it up.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace tarvel::test {

class RawConnection {
public:
    /// Connects to 127.0.0.1 (or ::1) at `port`; see connected().
    explicit RawConnection(int port, bool ipv6 = false) {
        fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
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
            ::close(fd);
            fd = -1;
        }
    }
    ~RawConnection() {
        if (fd >= 0) ::close(fd);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return fd >= 0; }

    /// False when not all of it could be written (the server may have closed already).
    bool send(const std::string& bytes) {
        std::size_t sent = 0;
        while (fd >= 0 && sent < bytes.size()) {
            const auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return fd >= 0;
    }

    /// What arrives until the server closes the connection; `closed` tells whether it did
    /// within `timeout` (a reset counts as closed).
    std::string receiveAll(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::string received;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        closed = false;
        while (fd >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return received;
            pollfd waiting{fd, POLLIN, 0};
            const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return received;
            char buffer[65536];
            const auto n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                closed = true;
                return received;
            }
            received.append(buffer, static_cast<std::size_t>(n));
        }
        return received;
    }

    /// Set by receiveAll.
    bool closed = false;

private:
    int fd = -1;
};

}  // namespace tarvel::test
