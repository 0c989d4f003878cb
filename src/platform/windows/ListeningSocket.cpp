#include "platform/ListeningSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace tarvel::platform {

// SO_EXCLUSIVEADDRUSE, never SO_REUSEADDR: on Windows that would let a second server bind the
// same port and take over its connections. A port whose last connections linger after a stop
// can be bound again without an option there.
bool prepareListeningSocket(std::intptr_t socket) {
    const BOOL yes = TRUE;
    return ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                        reinterpret_cast<const char*>(&yes), sizeof yes) == 0;
}

ListenAddresses listenAddressesOf(const std::string& host, IpFamily family) {
    addrinfo hints{};
    hints.ai_family = family == IpFamily::IPv4 ? AF_INET : family == IpFamily::IPv6 ? AF_INET6 : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* first = nullptr;
    const int result = ::getaddrinfo(host.c_str(), nullptr, &hints, &first);
    if (result != 0) return {{}, std::system_category().message(result)};  // a WSA code
    ListenAddresses addresses;
    for (const auto* at = first; at != nullptr; at = at->ai_next) {
        char text[NI_MAXHOST];
        if (::getnameinfo(at->ai_addr, static_cast<socklen_t>(at->ai_addrlen), text, sizeof text, nullptr, 0,
                          NI_NUMERICHOST) == 0) {
            addresses.found.emplace_back(text);
        }
    }
    ::freeaddrinfo(first);
    return addresses;
}

ListenError listenErrorOf(const std::error_code& error) {
    if (error.category() != std::system_category()) return ListenError::OTHER;
    switch (error.value()) {
        case WSAEADDRINUSE: return ListenError::ADDRESS_IN_USE;
        case WSAEADDRNOTAVAIL: return ListenError::ADDRESS_NOT_AVAILABLE;
        case WSAEACCES: return ListenError::ACCESS_DENIED;
        default: return ListenError::OTHER;
    }
}

void HeldSocket::close() {
    if (held()) (void)::closesocket(static_cast<SOCKET>(release()));
}

}  // namespace tarvel::platform
