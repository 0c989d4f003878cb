#include "web/ListenerAddress.h"

#include <optional>
#include <system_error>

#include <boost/asio/ip/address.hpp>

#include "config/ConfigEnums.h"
#include "config/ConfigParameters.h"

namespace tarvel::web_server {
namespace {

namespace config = zef_server::startup::config;
using config::IpAddress;
using config::ParameterId;

std::string valueOf(const zef_server::startup::GetterBase& getter, ParameterId id) {
    return getter.getValue(config::parameterName(id));
}

// The named address of the text; nothing for a text that is an address of its own.
std::optional<IpAddress> namedAddress(const std::string& text) {
    try {
        return config::nameToEnum<IpAddress>(text);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

}  // namespace

bool isLocalhostName(const std::string& name) {
    static constexpr char kLocalhost[] = "localhost";
    if (name.size() != sizeof kLocalhost - 1) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
        if (c != kLocalhost[i]) return false;
    }
    return true;
}

bool isLoopbackAddress(const std::string& ip) {
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(ip, error);
    if (error) return false;
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).is_loopback();
    }
    return address.is_loopback();
}

platform::IpFamily getAddressFamily(const zef_server::startup::GetterBase& getter) {
    return config::nameToEnum<config::IpVersion>(valueOf(getter, ParameterId::ipVersion));
}

std::string getHost(const zef_server::startup::GetterBase& getter) {
    const auto text = valueOf(getter, ParameterId::ipAddress);
    const auto named = namedAddress(text);
    return named ? config::ipAddressText(*named) : text;
}

ListenerAddress getListenerAddress(const zef_server::startup::GetterBase& getter) {
    ListenerAddress address;
    address.family = getAddressFamily(getter);  // first: a bad ipVersion fails whatever ipAddress says
    if (const auto named = namedAddress(valueOf(getter, ParameterId::ipAddress))) {
        const bool v6 = *named == IpAddress::IPv6Any || *named == IpAddress::IPv6Loopback || *named == IpAddress::IPv6None;
        address.family = v6 ? platform::IpFamily::IPv6 : platform::IpFamily::IPv4;
    }
    address.host = getHost(getter);
    address.port = static_cast<std::uint16_t>(std::stoi(valueOf(getter, ParameterId::tcpPort)));
    return address;
}

}  // namespace tarvel::web_server
