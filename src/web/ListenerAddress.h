#pragma once
// Where the web server listens, from the configuration parameters `ipAddress`, `ipVersion`
// and `tcpPort`.

#include <cstdint>
#include <string>

#include "config/GetterBase.h"
#include "platform/IpFamily.h"

namespace tarvel::web_server {

struct ListenerAddress {
    std::string host;
    std::uint16_t port = 0;  ///< 0: the system chooses
    platform::IpFamily family = platform::IpFamily::IPunspec;
};

/// True for a numeric address that only this machine reaches: 127.0.0.0/8, ::1 and the
/// IPv4-mapped 127.x. Names, the wildcard addresses and anything else are false.
bool isLoopbackAddress(const std::string& ip);

/// "localhost" in any case of its letters.
bool isLocalhostName(const std::string& name);

/// The family that `ipVersion` names; Generic TYPE_CONVERSION_ERROR for a text that is no name.
platform::IpFamily getAddressFamily(const zef_server::startup::GetterBase& config);
/// The address text of an `ipAddress` name, any other text unchanged.
std::string getHost(const zef_server::startup::GetterBase& config);

/// Host and port as above; the family of `ipVersion`, except that a named `ipAddress` brings
/// its own. `tcpPort` is read as std::stoi reads it. A missing value is std::bad_optional_access.
ListenerAddress getListenerAddress(const zef_server::startup::GetterBase& config);

}  // namespace tarvel::web_server
