#pragma once
// What the web server's listening socket needs from the system beyond the event loop's library.

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace tarvel::platform {

/// Options for a listening socket, set before it binds: its port may be bound again at once
/// after a stop, while connections of the last run linger, but never while another socket
/// listens on it. False when the system refuses.
bool prepareListeningSocket(std::intptr_t socket);

/// The address families a listener may take.
enum class ListenFamily { IPv4, IPv6, EITHER };

/// Why the system cannot find an address of `host` in the family to listen on, in the resolver's
/// own words; nothing when it finds one.
std::optional<std::string> hostResolutionError(const std::string& host, ListenFamily family);

/// What a failed bind or listen was about, from its error.
enum class ListenError { ADDRESS_IN_USE, ADDRESS_NOT_AVAILABLE, ACCESS_DENIED, OTHER };
ListenError listenErrorOf(const std::error_code& error);

}  // namespace tarvel::platform
