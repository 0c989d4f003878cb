#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ListeningSocket.h"

namespace {

using tarvel::platform::prepareListeningSocket;

class Winsock : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    void TearDown() override { ::WSACleanup(); }
};

struct Socket {
    Socket() : handle(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {}
    explicit Socket(SOCKET handle) : handle(handle) {}
    ~Socket() { close(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    void close() {
        if (handle != INVALID_SOCKET) ::closesocket(handle);
        handle = INVALID_SOCKET;
    }
    std::intptr_t id() const { return static_cast<std::intptr_t>(handle); }
    SOCKET handle;
};

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// 0 when the socket is bound and listening on the port, the socket error otherwise.
int listenOn(const Socket& socket, std::uint16_t port) {
    const auto address = loopback(port);
    if (::bind(socket.handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return ::WSAGetLastError();
    return ::listen(socket.handle, 5) == 0 ? 0 : ::WSAGetLastError();
}

std::uint16_t portOf(const Socket& socket) {
    sockaddr_in address{};
    int size = sizeof address;
    ::getsockname(socket.handle, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

TEST_F(Winsock, APortIsBoundAgainAfterAStopButNeverTwiceAtOnce) {
    Socket first;
    ASSERT_TRUE(prepareListeningSocket(first.id()));
    ASSERT_EQ(listenOn(first, 0), 0);
    const auto port = portOf(first);

    Socket second;
    ASSERT_TRUE(prepareListeningSocket(second.id()));
    EXPECT_NE(listenOn(second, port), 0);
    // Not even a socket that asks to share the port gets it.
    Socket sharing;
    const BOOL yes = TRUE;
    ASSERT_EQ(::setsockopt(sharing.handle, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes), 0);
    EXPECT_NE(listenOn(sharing, port), 0);

    // A connection the server closes first lingers on the port after the stop.
    Socket client;
    const auto address = loopback(port);
    ASSERT_EQ(::connect(client.handle, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    Socket accepted(::accept(first.handle, nullptr, nullptr));
    ASSERT_NE(accepted.handle, INVALID_SOCKET);
    accepted.close();
    char byte;
    ASSERT_EQ(::recv(client.handle, &byte, 1, 0), 0);  // the server's close arrived
    client.close();
    first.close();

    Socket next;
    ASSERT_TRUE(prepareListeningSocket(next.id()));
    EXPECT_EQ(listenOn(next, port), 0);
    EXPECT_FALSE(prepareListeningSocket(static_cast<std::intptr_t>(INVALID_SOCKET)));
}

// Numeric addresses come back as they are; a name that no resolver takes comes back with the
// system's words for its error and no address.
TEST_F(Winsock, TheResolverGivesNumericAddressesOrItsOwnWords) {
    using tarvel::platform::IpFamily;
    const auto v4 = tarvel::platform::listenAddressesOf("127.0.0.1", IpFamily::IPv4);
    EXPECT_EQ(v4.error, "");
    EXPECT_EQ(v4.found, std::vector<std::string>{"127.0.0.1"});
    const auto v6 = tarvel::platform::listenAddressesOf("::1", IpFamily::IPv6);
    EXPECT_EQ(v6.error, "");
    EXPECT_EQ(v6.found, std::vector<std::string>{"::1"});
    const auto refused = tarvel::platform::listenAddressesOf(std::string(300, 'a'), IpFamily::IPv4);
    EXPECT_TRUE(refused.found.empty());
    EXPECT_NE(refused.error, "");
}

}  // namespace
