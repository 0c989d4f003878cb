/*
 * Judges listen settings by their text alone. numericFamily splits dotted text into at most four
 * parts and reads each part the way inet_aton reads one. listenAddressProblem first tries the
 * named addresses, then refuses blanks and an address whose family differs from the one ipVersion
 * names. listenPortProblem refuses only port 0.
 */
#include "config/ListenValues.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "config/ConfigEnums.h"
#include "helpers/TextChecks.h"

namespace tarvel::zef_server::startup::config {
namespace {

// One part of an inet_aton address: decimal, octal after a leading 0, hexadecimal after 0x.
bool isAddressPart(const std::string& part) {
    // An empty part comes from "1..2" or a trailing dot, and it fails.
    if (part.empty()) return false;
    int base = 10;
    std::size_t start = 0;
    // A lone "0" stays decimal. "012" is octal, so "019" fails on '9'.
    if (part.size() > 1 && part[0] == '0') {
        const bool hex = part[1] == 'x' || part[1] == 'X';
        base = hex ? 16 : 8;
        start = hex ? 2 : 1;
        // "0x" with no digits after it is refused.
        if (hex && part.size() == 2) return false;
    }
    return std::all_of(part.begin() + static_cast<std::ptrdiff_t>(start), part.end(),
                       [base](char c) { return helpers::charToInt(c, base) >= 0; });
}

}  // namespace

std::optional<NumericFamily> numericFamily(const std::string& address) {
    // Any colon counts as IPv6, even in text that is no valid address.
    if (address.find(':') != std::string::npos) return NumericFamily::IPv6;
    // Starts with one empty part, so text without dots is a single part. "2130706433" is read as
    // one decimal part and gives IPv4.
    std::vector<std::string> parts(1);
    for (const char c : address) {
        if (c == '.') {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    // Part values are not range-checked, only their digits. "1.2.3.4.5" or "localhost" gives
    // nothing and is treated as a host name.
    if (parts.size() > 4 || !std::all_of(parts.begin(), parts.end(), isAddressPart)) return std::nullopt;
    return NumericFamily::IPv4;
}

std::optional<std::string> listenAddressProblem(const std::string& ipAddress, const std::string& ipVersion) {
    try {
        // Named addresses are tried first. Any other text makes nameToEnum throw std::system_error
        // and falls through to the checks below.
        const auto named = nameToEnum<IpAddress>(ipAddress);
        if (named == IpAddress::Broadcast || named == IpAddress::None) {
            return fmt::format("ipAddress '{}' ({}) is no address a client can reach", ipAddress, ipAddressText(named));
        }
        // Any and Loopback bring their own family, so no ipVersion check applies to them.
        return std::nullopt;
    } catch (const std::system_error&) {
        // An address of its own.
    }
    if (std::any_of(ipAddress.begin(), ipAddress.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); })) {
        return fmt::format("ipAddress '{}' holds a blank", ipAddress);
    }
    // A host name has no family here, so it passes with any ipVersion. IPunspec passes with either
    // family.
    const auto family = numericFamily(ipAddress);
    if (family == NumericFamily::IPv6 && ipVersion == enumToName(IpVersion::IPv4)) {
        return fmt::format("ipAddress '{}' is an IPv6 address but ipVersion is '{}'", ipAddress, ipVersion);
    }
    if (family == NumericFamily::IPv4 && ipVersion == enumToName(IpVersion::IPv6)) {
        return fmt::format("ipAddress '{}' is an IPv4 address but ipVersion is '{}'", ipAddress, ipVersion);
    }
    return std::nullopt;
}

std::optional<std::string> listenPortProblem(const std::string& tcpPort) {
    int port = -1;
    // Text that toInt cannot read gives nothing here; the tcpPort validator refuses such text
    // already. "-0" reads as 0 and is refused.
    if (helpers::toInt(tcpPort, port) && port == 0) {
        return fmt::format("tcpPort '{}' lets the system choose another port at each start", tcpPort);
    }
    return std::nullopt;
}

}  // namespace tarvel::zef_server::startup::config
