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

// Windows keeps the queue length of the first listen, so this changes nothing there: the
// Windows build sets the library's own queue length (CPPHTTPLIB_LISTEN_BACKLOG) instead.
bool widenListenQueue(std::intptr_t socket) { return ::listen(static_cast<SOCKET>(socket), SOMAXCONN) == 0; }

std::optional<std::string> hostResolutionError(const std::string& host, int family) {
    addrinfo hints{};
    hints.ai_family = family;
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

void clearSocketError() { ::WSASetLastError(0); }

// The system's own code and text ("Only one usage of each socket address ...").
std::error_code lastSocketError() { return {::WSAGetLastError(), std::system_category()}; }

}  // namespace tarvel::platform
