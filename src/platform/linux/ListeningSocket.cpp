#include "platform/ListeningSocket.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvel::platform {

// SO_REUSEADDR alone: on Linux it only lets a port in TIME_WAIT be bound again. SO_REUSEPORT
// would let a second server listen on the same port without an error.
bool prepareListeningSocket(std::intptr_t socket) {
    const int yes = 1;
    return ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0;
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
    return result == EAI_SYSTEM ? std::string(std::strerror(errno)) : std::string(::gai_strerror(result));
}

ListenError listenErrorOf(const std::error_code& error) {
    if (error.category() != std::system_category()) return ListenError::OTHER;
    switch (error.value()) {
        case EADDRINUSE: return ListenError::ADDRESS_IN_USE;
        case EADDRNOTAVAIL: return ListenError::ADDRESS_NOT_AVAILABLE;
        case EACCES: return ListenError::ACCESS_DENIED;
        default: return ListenError::OTHER;
    }
}

void HeldListener::close() {
    if (held()) (void)::close(static_cast<int>(release()));
}

}  // namespace tarvel::platform
