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

}  // namespace tarvel::platform
