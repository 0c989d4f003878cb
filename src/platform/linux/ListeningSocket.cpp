#include "platform/ListeningSocket.h"

#include <sys/socket.h>

#include <cerrno>

namespace tarvel::platform {

// SO_REUSEADDR alone: on Linux it only lets a port in TIME_WAIT be bound again. SO_REUSEPORT
// would let a second server listen on the same port without an error.
bool prepareListeningSocket(std::intptr_t socket) {
    const int yes = 1;
    return ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0;
}

void clearSocketError() { errno = 0; }

std::error_code lastSocketError() { return {errno, std::system_category()}; }

}  // namespace tarvel::platform
