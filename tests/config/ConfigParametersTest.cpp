/*
 * Tests the startup parameter table and the config enums: each table entry's validator is run
 * against accepted and refused text, the table's size, order and names are checked against
 * ParameterIds, and the enums' name and address conversions are exercised, including their errors.
 */
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/GenericError.h"
#include "config/ConfigEnums.h"
#include "config/ConfigParameters.h"
#include "support/ExpectError.h"

namespace {

using namespace tarvel::zef_server::startup::config;
using tarvel::generic_error::GenericError;
using tarvel::test::expectSystemError;


// tcpPort takes plain decimal digits from 0 to 65535, refusing a plus sign, fraction, surrounding
// space, and empty or blank text. appLogFileSize runs from 1024 to 2147483647 and log file counts
// from 0 to 200000. appLogFileCount accepts "-0" where hartLogFileSize refuses it. logFlushTimeout
// refuses negatives, while hartPingTimeout accepts "-5" but not a unit suffix.
TEST(ConfigParameters, ValidatorsOfTheTable) {
    using P = ParameterId;
    // Level, sink and version names must match exactly, case included, so "Info", "warning",
    // "screen_file" and "ipv6" fail. ipAddress takes any non-blank text: a name, dotted numbers or
    // a host name. Folder names must be non-blank but may be relative or padded; multibyte UTF-8
    // passes, while the two tarvelFolder byte sequences are refused. batchFile accepts anything,
    // even empty text.
    const struct {
        ParameterId id;
        std::string text;
        bool valid;
    } cases[] = {
        {P::tcpPort, "0", true},
        {P::tcpPort, "65535", true},
        {P::tcpPort, "8000", true},
        {P::tcpPort, "65536", false},
        {P::tcpPort, "-1", false},
        {P::tcpPort, "+8000", false},
        {P::tcpPort, " 8000", false},
        {P::tcpPort, "8000 ", false},
        {P::tcpPort, "80.5", false},
        {P::tcpPort, "", false},
        {P::tcpPort, "   ", false},
        {P::appLogFileSize, "2147483647", true},
        {P::appLogFileSize, "1024", true},
        // No log at all (the logging library refuses it), or one that rotates at every line.
        {P::appLogFileSize, "0", false},
        {P::appLogFileSize, "1023", false},
        {P::appLogFileSize, "2147483648", false},
        {P::appLogFileSize, "-1", false},
        {P::appLogFileCount, "0", true},
        {P::appLogFileCount, "-0", true},
        {P::appLogFileCount, "200000", true},
        {P::appLogFileCount, "200001", false},  // more than the logging library takes
        {P::appLogFileCount, "-1", false},
        {P::hartLogFileSize, "-0", false},
        {P::hartLogFileSize, "3", false},
        {P::hartLogFileSize, "20971520", true},
        {P::hartLogFileSize, "2147483648", false},
        {P::hartLogFileCount, "-1", false},
        {P::hartLogFileCount, "200001", false},
        {P::logFlushTimeout, "0", true},
        {P::logFlushTimeout, "-1", false},
        {P::hartPingTimeout, "-5", true},
        {P::hartPingTimeout, "10s", false},
        {P::srvLogLevel, "info", true},
        {P::coutLogLevel, "none", true},
        {P::hartLogLevel, "critical", true},
        {P::srvLogLevel, "Info", false},
        {P::srvLogLevel, "warning", false},
        {P::srvLogLevel, "off", false},
        {P::srvLogLevel, " info", false},
        {P::webLogSinks, "file_screen", true},
        {P::webLogSinks, "none", true},
        {P::webLogSinks, "screen_file", false},
        {P::webLogSinks, "File", false},
        {P::ipVersion, "IPv6", true},
        {P::ipVersion, "IPunspec", true},
        {P::ipVersion, "ipv6", false},
        {P::ipAddress, "Loopback", true},
        {P::ipAddress, "192.168.0.10", true},
        {P::ipAddress, "localhost", true},
        {P::ipAddress, "", false},
        {P::ipAddress, " \t", false},
        {P::settingsFile, "/pd/Server", true},
        {P::logFolder, "relative/dir", true},
        {P::logFolder, " padded ", true},
        {P::zefAppFolder, "/app/H\xC3\xA9tml", true},
        {P::logFolder, "   ", false},
        {P::logFolder, "", false},
        {P::tarvelFolder, "/pd/\xFF\xFE", false},
        {P::tarvelFolder, "/pd/\xED\xA0\x80", false},
        {P::batchFile, "", true},
        {P::batchFile, "\xFF", true},
    };
    // The trace names the parameter and the quoted text, so a failing case shows which row it came
    // from.
    for (const auto& c : cases) {
        SCOPED_TRACE(parameterName(c.id) + " '" + c.text + "'");
        EXPECT_EQ(parameterTable.at(c.id).validator(c.text), c.valid);
    }
}

TEST(ConfigParameters, TableInIdOrder) {
    // The table has one entry per id: ParameterIds walks all 37 in id order from tarvelFolder to
    // logFlushTimeout, with no name appearing twice.
    EXPECT_EQ(parameterTable.size(), kParameterCount);
    std::vector<std::string> names;
    for (const auto id : ParameterIds()) names.push_back(parameterName(id));
    ASSERT_EQ(names.size(), 37u);
    EXPECT_EQ(names.front(), "tarvelFolder");
    EXPECT_EQ(names[3], "configFile");
    EXPECT_EQ(names[26], "appLogFile");
    EXPECT_EQ(names.back(), "logFlushTimeout");
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    EXPECT_STREQ(parameterTable.at(ParameterId::tcpPort).description, "WebServer port number");

    // Id 37, one past the last, has no name, and incrementing the end iterator throws
    // ENUM_ITERATION_ERROR.
    EXPECT_THROW(parameterName(static_cast<ParameterId>(37)), std::out_of_range);
    auto end = ParameterIds().end();
    expectSystemError([&] { ++end; }, GenericError::ENUM_ITERATION_ERROR);
}

// enumToName and nameToEnum convert by exact name, and ipAddressText writes IPv6Loopback with
// every group spelled out.
TEST(ConfigEnums, NamesAndValues) {
    EXPECT_EQ(enumToName(LogLevel::info), "info");
    EXPECT_EQ(enumToName(LogSinks::file), "file");
    EXPECT_EQ(enumToName(IpAddress::Loopback), "Loopback");
    EXPECT_EQ(enumToName(IpVersion::IPv4), "IPv4");
    EXPECT_EQ(nameToEnum<LogSinks>("file_screen"), LogSinks::file_screen);
    EXPECT_EQ(nameToEnum<LogLevel>("none"), LogLevel::none);
    EXPECT_EQ(ipAddressText(IpAddress::None), "255.255.255.255");
    EXPECT_EQ(ipAddressText(nameToEnum<IpAddress>("IPv6Loopback")), "0:0:0:0:0:0:0:1");

    // In all three converters, a value outside an enum or a name in the wrong case gives
    // TYPE_CONVERSION_ERROR.
    expectSystemError([] { (void)enumToName(static_cast<LogLevel>(7)); }, GenericError::TYPE_CONVERSION_ERROR);
    expectSystemError([] { (void)nameToEnum<IpAddress>("loopback"); }, GenericError::TYPE_CONVERSION_ERROR);
    expectSystemError([] { (void)ipAddressText(static_cast<IpAddress>(7)); }, GenericError::TYPE_CONVERSION_ERROR);
}

}  // namespace
