#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ListeningSocket.h"

namespace {

using tarvel::platform::prepareListeningSocket;

struct Socket {
    Socket() : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    explicit Socket(int fd) : fd(fd) {}
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    void close() {
        ::close(fd);
        fd = -1;
    }
    int fd;
};

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// 0 when the socket is bound and listening on the port, errno otherwise.
int listenOn(const Socket& socket, std::uint16_t port) {
    const auto address = loopback(port);
    if (::bind(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return errno;
    return ::listen(socket.fd, 5) == 0 ? 0 : errno;
}

std::uint16_t portOf(const Socket& socket) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(socket.fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

TEST(ListeningSocket, APortIsBoundAgainAfterAStopButNeverTwiceAtOnce) {
    Socket first;
    ASSERT_TRUE(prepareListeningSocket(first.fd));
    ASSERT_EQ(listenOn(first, 0), 0);
    const auto port = portOf(first);

    Socket second;
    ASSERT_TRUE(prepareListeningSocket(second.fd));
    EXPECT_EQ(listenOn(second, port), EADDRINUSE);

    // A connection the server closes first lingers in TIME_WAIT on the port after the stop.
    Socket client;
    const auto address = loopback(port);
    ASSERT_EQ(::connect(client.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    Socket accepted(::accept(first.fd, nullptr, nullptr));
    ASSERT_GE(accepted.fd, 0);
    accepted.close();
    char byte;
    ASSERT_EQ(::recv(client.fd, &byte, 1, 0), 0);  // the server's close arrived
    client.close();
    first.close();

    Socket plain;  // without the options the lingering connection keeps the port
    EXPECT_EQ(listenOn(plain, port), EADDRINUSE);
    Socket next;
    ASSERT_TRUE(prepareListeningSocket(next.fd));
    EXPECT_EQ(listenOn(next, port), 0);
}

// Non-blocking connects to the port that complete within the time; none is accepted meanwhile.
int connectsCompleted(std::uint16_t port, int attempts) {
    std::vector<std::unique_ptr<Socket>> clients;
    std::vector<pollfd> waiting;
    const auto address = loopback(port);
    for (int i = 0; i < attempts; ++i) {
        clients.push_back(std::make_unique<Socket>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)));
        (void)::connect(clients.back()->fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        waiting.push_back({clients.back()->fd, POLLOUT, 0});
    }
    int completed = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (completed < attempts && std::chrono::steady_clock::now() < deadline) {
        if (::poll(waiting.data(), waiting.size(), 50) < 0) break;
        for (auto& w : waiting) {
            if (w.fd >= 0 && (w.revents & POLLOUT) != 0) {
                int error = 0;
                socklen_t size = sizeof error;
                ::getsockopt(w.fd, SOL_SOCKET, SO_ERROR, &error, &size);
                if (error == 0) ++completed;
                w.fd = -1;  // poll skips it from now on
            }
        }
    }
    return completed;
}

TEST(ListeningSocket, AWidenedQueueTakesABurstOfConnectionsThatAQueueOfFiveDrops) {
    constexpr int kBurst = 64;
    Socket narrow;
    ASSERT_EQ(listenOn(narrow, 0), 0);  // a queue of 5, as the HTTP library listens
    EXPECT_LT(connectsCompleted(portOf(narrow), kBurst), kBurst);

    Socket wide;
    ASSERT_EQ(listenOn(wide, 0), 0);
    ASSERT_TRUE(tarvel::platform::widenListenQueue(wide.fd));
    EXPECT_EQ(connectsCompleted(portOf(wide), kBurst), kBurst);
    EXPECT_FALSE(tarvel::platform::widenListenQueue(-1));
}

TEST(ListeningSocket, ErrorOfTheLastFailedCall) {
    tarvel::platform::clearSocketError();
    EXPECT_FALSE(tarvel::platform::lastSocketError());
    Socket socket;
    Socket other;
    ASSERT_EQ(listenOn(socket, 0), 0);
    tarvel::platform::clearSocketError();
    EXPECT_NE(listenOn(other, portOf(socket)), 0);
    EXPECT_EQ(tarvel::platform::lastSocketError(), std::errc::address_in_use);
    EXPECT_FALSE(prepareListeningSocket(-1));
}

}  // namespace
