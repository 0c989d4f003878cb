#pragma once
// What the web server's listening socket needs from the system beyond the HTTP library.

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace tarvel::platform {

/// Options for a listening socket, set before it binds: its port may be bound again at once
/// after a stop, while connections of the last run linger, but never while another socket
/// listens on it. False when the system refuses.
bool prepareListeningSocket(std::intptr_t socket);

/// Lets as many connections wait to be accepted as the system allows, on a socket that listens
/// already. The HTTP library listens with a queue of 5: a burst of more clients than that has
/// connection requests dropped, which the clients repeat only a second later. False when the
/// system refuses. Windows keeps the length of the first listen, so there the build sets the
/// library's own length instead.
bool widenListenQueue(std::intptr_t socket);

/// Why the system cannot find an address of `host` in the family (AF_INET, AF_INET6 or
/// AF_UNSPEC) to listen on, in the resolver's own words; nothing when it finds one.
std::optional<std::string> hostResolutionError(const std::string& host, int family);

/// What a failed bind or listen was about, from its error.
enum class ListenError { ADDRESS_IN_USE, ADDRESS_NOT_AVAILABLE, ACCESS_DENIED, OTHER };
ListenError listenErrorOf(const std::error_code& error);

/// Forgets the last socket error, so that lastSocketError tells about the calls after it.
void clearSocketError();
/// The error of the last failed socket call on this thread; no error when none failed since
/// clearSocketError.
std::error_code lastSocketError();

}  // namespace tarvel::platform
