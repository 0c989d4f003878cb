#pragma once
// The address family of a listener, one type from the configuration's `ipVersion` down to the
// socket. The values are those of the `ipVersion` names.

#include <cstdint>

namespace tarvel::platform {

/// IPunspec leaves the family to the host's resolution.
enum class IpFamily : std::uint16_t { IPv4 = 0, IPv6 = 1, IPunspec = 2 };

}  // namespace tarvel::platform
