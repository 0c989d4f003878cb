/*
 * Checks how getListenerAddress turns a configuration's ipAddress, ipVersion and tcpPort into the
 * host, family and port to listen on, and that getHost gives the same host. A named address maps
 * to a fixed host and brings its own family. Any other text is taken as the host, with ipVersion's
 * family. The port is parsed by std::stoi's rules, bad versions and a missing port must fail, and
 * isLoopbackAddress must accept only numeric loopback addresses.
 */
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/GenericError.h"
#include "config/ConfigGetters.h"
#include "support/ExpectError.h"
#include "web/ListenerAddress.h"

namespace {

using namespace tarvel::web_server;
using tarvel::platform::IpFamily;
using tarvel::zef_server::startup::config::GetterJson;
using nlohmann::json;

// Every value goes in as a JSON string, the port too; its default "8000" is what the first test
// expects back as the number 8000.
GetterJson config(const std::string& address, const std::string& version, const std::string& port = "8000") {
    return GetterJson(json{{"ipAddress", address}, {"ipVersion", version}, {"tcpPort", port}});
}

TEST(ListenerAddress, HostAndFamilyFromAddressAndVersion) {
    struct Case {
        const char* address;
        const char* version;
        const char* host;
        IpFamily family;
    };
    // Names are matched exactly: "loopback" in lower case is not the named address, so it stays
    // the host itself and takes IPv6 from ipVersion.
    const Case cases[] = {
        // A named address brings its own family.
        {"Any", "IPv6", "0.0.0.0", IpFamily::IPv4},
        {"Broadcast", "IPunspec", "255.255.255.255", IpFamily::IPv4},
        {"Loopback", "IPv6", "127.0.0.1", IpFamily::IPv4},
        {"None", "IPv4", "255.255.255.255", IpFamily::IPv4},
        {"IPv6Any", "IPv4", "0:0:0:0:0:0:0:0", IpFamily::IPv6},
        {"IPv6Loopback", "IPv4", "0:0:0:0:0:0:0:1", IpFamily::IPv6},
        {"IPv6None", "IPunspec", "0:0:0:0:0:0:0:0", IpFamily::IPv6},
        // Any other text is the host, and ipVersion gives the family.
        {"192.168.1.20", "IPv4", "192.168.1.20", IpFamily::IPv4},
        {"localhost", "IPunspec", "localhost", IpFamily::IPunspec},
        {"loopback", "IPv6", "loopback", IpFamily::IPv6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " " + c.version);
        const auto getter = config(c.address, c.version);
        const auto address = getListenerAddress(getter);
        EXPECT_EQ(address.host, c.host);
        // getHost on its own must give the same host as the full address.
        EXPECT_EQ(getHost(getter), c.host);
        EXPECT_EQ(address.family, c.family);
        EXPECT_EQ(address.port, 8000);
    }
}

// As with std::stoi, leading space is skipped and trailing text ignored, so " 8001x" gives 8001.
// No digits throws invalid_argument, and a number past int's range throws out_of_range.
TEST(ListenerAddress, PortAsStoiReadsIt) {
    EXPECT_EQ(getListenerAddress(config("Loopback", "IPv4", "0")).port, 0);
    EXPECT_EQ(getListenerAddress(config("Loopback", "IPv4", "65535")).port, 65535);
    EXPECT_EQ(getListenerAddress(config("Loopback", "IPv4", " 8001x")).port, 8001);
    EXPECT_THROW(getListenerAddress(config("Loopback", "IPv4", "x")), std::invalid_argument);
    EXPECT_THROW(getListenerAddress(config("Loopback", "IPv4", "99999999999")), std::out_of_range);
}

TEST(ListenerAddress, BadVersionFailsEvenForANamedAddressAndMissingValuesFail) {
    const auto typeConversion =
        make_error_code(tarvel::generic_error::GenericError::TYPE_CONVERSION_ERROR);
    // The version is checked even where the named address would set the family, and checked
    // exactly: "ipv4" fails like "IPv5", both with TYPE_CONVERSION_ERROR.
    tarvel::test::expectSystemError([] { getListenerAddress(config("Loopback", "ipv4")); }, typeConversion);
    tarvel::test::expectSystemError([] { getAddressFamily(config("Loopback", "IPv5")); }, typeConversion);
    // With no tcpPort an empty optional is read, which surfaces as std::bad_optional_access rather
    // than as a system error.
    EXPECT_THROW(getListenerAddress(GetterJson(json{{"ipAddress", "Loopback"}, {"ipVersion", "IPv4"}})),
                 std::bad_optional_access);
}

TEST(ListenerAddress, LoopbackAddresses) {
    // Numeric addresses as the system reports a bound socket's; a name is no address.
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1", true},  {"127.1.2.3", true},    {"::1", true},          {"::ffff:127.0.0.1", true},
        {"0.0.0.0", false},   {"::", false},          {"192.168.1.20", false}, {"::ffff:192.168.1.20", false},
        {"localhost", false}, {"", false},
    };
    // Any 127/8 address, ::1 and a v4-mapped 127 address count as loopback; the unspecified
    // addresses, other hosts, a name and the empty string do not.
    for (const auto& [ip, loopback] : cases) {
        SCOPED_TRACE(ip);
        EXPECT_EQ(isLoopbackAddress(ip), loopback);
    }
}

}  // namespace
