#include "platform/ListeningSocket.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace tarvel::platform {

// SO_REUSEADDR alone: on Linux it only lets a port in TIME_WAIT be bound again. SO_REUSEPORT
// would let a second server listen on the same port without an error.
bool prepareListeningSocket(std::intptr_t socket) {
    const int yes = 1;
    return ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0;
}

// Listening again on a listening socket only changes the length of its queue.
bool widenListenQueue(std::intptr_t socket) { return ::listen(static_cast<int>(socket), SOMAXCONN) == 0; }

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

void clearSocketError() { errno = 0; }

std::error_code lastSocketError() { return {errno, std::system_category()}; }

}  // namespace tarvel::platform
