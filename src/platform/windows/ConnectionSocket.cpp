#include "platform/ConnectionSocket.h"

namespace tarvel::platform {

// Sockets are handles, which the system does not count against a per-process limit of files.
bool allowOpenSockets(std::size_t) { return true; }

std::optional<std::size_t> openSocketLimit() { return std::nullopt; }

}  // namespace tarvel::platform
