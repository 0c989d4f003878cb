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

std::optional<std::string> hostResolutionError(const std::string& host, ListenFamily family) {
    addrinfo hints{};
    hints.ai_family = family == ListenFamily::IPv4 ? AF_INET : family == ListenFamily::IPv6 ? AF_INET6 : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int result = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (result == 0) {
        ::freeaddrinfo(found);
        return std::nullopt;
    }
    return std::system_category().message(result);  // a WSA code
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

void HeldListener::close() {
    if (held()) (void)::closesocket(static_cast<SOCKET>(release()));
}

}  // namespace tarvel::platform
