#pragma once
// Values of `ipAddress`, `ipVersion` and `tcpPort` that no listener can serve with: an address
// that no client reaches, an address text with a blank, an address of the other family than
// `ipVersion` names, port 0 (another port at each start, which no client can know). The settings
// refuse them; the web server says so when one reaches it from elsewhere.

#include <optional>
#include <string>

namespace tarvel::zef_server::startup::config {

/// The family of a numeric address as the system reads it: IPv6 for any text with ':', IPv4 for
/// the forms inet_aton takes ("127.0.0.1", "127.1", "0x7f000001", "2130706433"); nothing for a
/// host name.
enum class NumericFamily { IPv4, IPv6 };
std::optional<NumericFamily> numericFamily(const std::string& address);

/// Why a listener on this address could never serve with `ipVersion` (a name of IpVersion), in
/// words naming the parameters; nothing when it may. A named address brings its own family.
std::optional<std::string> listenAddressProblem(const std::string& ipAddress, const std::string& ipVersion);

/// Why the settings refuse this port although its check passes: port 0; nothing otherwise.
std::optional<std::string> listenPortProblem(const std::string& tcpPort);

}  // namespace tarvel::zef_server::startup::config
