#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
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
    EXPECT_FALSE(prepareListeningSocket(-1));
}

// Numeric addresses come back as they are, in the family asked for; a name that no resolver
// takes comes back with the resolver's own words and no address.
TEST(ListeningSocket, TheResolverGivesNumericAddressesOrItsOwnWords) {
    using tarvel::platform::IpFamily;
    const struct {
        std::string host;
        IpFamily family;
        std::vector<std::string> found;
    } cases[] = {
        {"127.0.0.1", IpFamily::IPv4, {"127.0.0.1"}},
        {"127.0.0.1", IpFamily::IPunspec, {"127.0.0.1"}},
        {"0.0.0.0", IpFamily::IPv4, {"0.0.0.0"}},
        {"::1", IpFamily::IPv6, {"::1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const auto resolved = tarvel::platform::listenAddressesOf(c.host, c.family);
        EXPECT_EQ(resolved.error, "");
        EXPECT_EQ(resolved.found, c.found);
    }
    const auto refused = tarvel::platform::listenAddressesOf(std::string(300, 'a'), IpFamily::IPv4);
    EXPECT_TRUE(refused.found.empty());
    EXPECT_EQ(refused.error, "Name or service not known");
}

}  // namespace
