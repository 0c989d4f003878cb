#pragma once
// How many connections the process may hold open: the web server bounds its connections by the
// descriptors it may have, not by threads.

#include <cstddef>
#include <optional>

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

}  // namespace tarvel::platform
