#pragma once
// How many connections the process may hold open: the web server bounds its connections by the
// descriptors it may have, not by threads.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <system_error>

namespace tarvel::platform {

/// Lets the process hold at least `count` open sockets where the system limits it per process
/// and the limit can be raised (Linux: the soft limit of open files, up to the hard one). False
/// when it cannot.
bool allowOpenSockets(std::size_t count);

/// The open sockets (and files) the process may hold at the moment; nothing where the system
/// sets no such limit per process (Windows).
std::optional<std::size_t> openSocketLimit();

/// Whether an open socket can leave the event loop it was given to for another one (a server's
/// connections handed to the next): always on Linux; on Windows only where a socket can be taken
/// off its completion port (8.1 and later, not wine). Asked once the sockets' library is started.
bool socketsChangeLoops();

/// Bytes to send, where they lie.
struct SendPiece {
    const void* data = nullptr;
    std::size_t size = 0;
};

/// Sends what the connected, non-blocking `socket` takes now of `count` pieces, told that more
/// follows at once (Linux: MSG_MORE), so that they leave in one segment with the bytes sent next
/// (a reply's head with its file's first bytes by OpenFile::sendTo); `sent`: their count.
/// resource_unavailable_try_again when it takes none now. Where sockets are not written so
/// (OpenFile::sendsToSockets() false): operation_not_supported.
std::error_code sendAhead(std::intptr_t socket, const SendPiece* pieces, std::size_t count, std::size_t& sent);

}  // namespace tarvel::platform
