/*
 * Prepares TCP listening: it sets address reuse on a socket, resolves a host into numeric
 * addresses to listen on, maps system errors to ListenError kinds, and closes a held socket.
 */
#include "platform/ListeningSocket.h"

#include <netdb.h>
#include <netinet/in.h>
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

ListenAddresses listenAddressesOf(const std::string& host, IpFamily family) {
    addrinfo hints{};
    // Any family other than IPv4 or IPv6 asks for AF_UNSPEC, so one name may give both IPv4 and
    // IPv6 addresses, and each is listed.
    hints.ai_family = family == IpFamily::IPv4 ? AF_INET : family == IpFamily::IPv6 ? AF_INET6 : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* first = nullptr;
    const int result = ::getaddrinfo(host.c_str(), nullptr, &hints, &first);
    if (result != 0) {
        // EAI_SYSTEM means the cause is in errno, so strerror gives its text; other codes have
        // their own gai_strerror text. In both cases found stays empty.
        return {{}, result == EAI_SYSTEM ? std::string(std::strerror(errno)) : std::string(::gai_strerror(result))};
    }
    ListenAddresses addresses;
    for (const auto* at = first; at != nullptr; at = at->ai_next) {
        char text[NI_MAXHOST];
        // NI_NUMERICHOST writes the address as digits rather than a name; an entry that fails to
        // convert is skipped, so found may be shorter than the resolved list.
        if (::getnameinfo(at->ai_addr, at->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0) {
            addresses.found.emplace_back(text);
        }
    }
    ::freeaddrinfo(first);
    return addresses;
}

ListenError listenErrorOf(const std::error_code& error) {
    // Only system-category codes carry errno values; a code from any other category is OTHER even
    // if its number matches.
    if (error.category() != std::system_category()) return ListenError::OTHER;
    switch (error.value()) {
        case EADDRINUSE: return ListenError::ADDRESS_IN_USE;
        case EADDRNOTAVAIL: return ListenError::ADDRESS_NOT_AVAILABLE;
        case EACCES: return ListenError::ACCESS_DENIED;
        default: return ListenError::OTHER;
    }
}

void HeldSocket::close() {
    if (held()) (void)::close(static_cast<int>(release()));
}

}  // namespace tarvel::platform
