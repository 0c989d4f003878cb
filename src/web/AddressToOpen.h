#pragma once
// The address a user opens in a browser on this machine to reach a listener, as the console
// names it at each start: "Running on port 8000" alone leaves a newcomer to guess the rest.

#include <string>

namespace tarvel::web_server {

/// "http://<host>:<port>/" for a listener on the numeric `address` as the system reports it:
/// IPv6 in brackets (a zone's "%" written "%25"); a listener on every address (0.0.0.0, ::) is
/// reached on this machine through the loopback of its family, 127.0.0.1 or [::1].
std::string addressToOpen(const std::string& address, int port);

}  // namespace tarvel::web_server
