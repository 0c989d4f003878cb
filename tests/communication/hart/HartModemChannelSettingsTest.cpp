/*
 * Tests how HART modem channel settings are read from a channelInfo JSON object, checked, and
 * written back. Reading goes through the nlohmann conversion: keys that are absent take the
 * defaults of a default-constructed settings object, and keys it does not know are ignored.
 * validate() returns whether the values are acceptable. On failure it also sets the error code to
 * INVALID_PARAMS, and on success it leaves the code empty. Values of the wrong type, or numbers
 * that do not fit, make the reader throw the library's own exceptions; validate() never sees them.
 */
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "communication/CommunicationServerError.h"
#include "communication/hart/HartModemChannelSettings.h"
#include "HartTestSupport.h"

namespace {

using nlohmann::json;
using namespace tarvel::communication_server;
using hart_modem::HartModemChannelSettings;

// Goes through the library's get<>, so any exception the settings conversion throws reaches the
// calling test unchanged.
HartModemChannelSettings read(const json& channelInfo) { return channelInfo.get<HartModemChannelSettings>(); }

TEST(HartModemChannelSettings, EmptyChannelInfoGivesTheDefaultsWhichLackAPortName) {
    const auto settings = read(json::object());
    const auto& serial = settings.serialPortSettings;
    EXPECT_EQ(serial.name, "");
    EXPECT_EQ(serial.baudRate, 1200);
    EXPECT_EQ(serial.byteSize, 8);
    EXPECT_EQ(serial.stopBits, "one");
    EXPECT_EQ(serial.parity, "odd");
    EXPECT_EQ(serial.flowControl, "rts_cts");
    EXPECT_EQ(settings.masterAddress, 0);
    EXPECT_EQ(settings.preambles, 5);
    EXPECT_EQ(settings.retries, 3);
    EXPECT_EQ(settings.physicalLayerType, 0);
    EXPECT_EQ(settings.maxDribbleBytes, 5);
    // The reader adds nothing of its own to an empty object: the result compares equal to a
    // default-constructed value.
    EXPECT_EQ(settings, HartModemChannelSettings{});

    std::error_code error;
    // The defaults alone do not validate, because the port name is empty.
    EXPECT_FALSE(settings.validate(error));
    EXPECT_EQ(error, CommunicationServerError::INVALID_PARAMS);
}

TEST(HartModemChannelSettings, MissingKeysTakeTheDefaultsNotThePreviousValues) {
    auto settings = read(json::parse(R"({
        "serialPortSettings": {"name": "ttyUSB0", "baudRate": 9600, "byteSize": 7, "stopBits": "two",
                               "parity": "even", "flowControl": "hardware"},
        "masterAddress": 1, "preambles": 9, "retries": 0, "physicalLayerType": 1, "maxDribbleBytes": 0})"));
    EXPECT_EQ(settings.serialPortSettings.baudRate, 9600);
    EXPECT_EQ(settings.serialPortSettings.flowControl, "hardware");
    EXPECT_EQ(settings.masterAddress, 1);
    EXPECT_EQ(settings.maxDribbleBytes, 0);

    // get_to reads into the existing value, yet baudRate goes back to 1200 and masterAddress to 0
    // rather than keeping 9600 and 1. The unknown key is neither an error nor stored.
    json::parse(R"({"serialPortSettings": {"name": "ttyS1"}, "retries": 1, "unknown": true})").get_to(settings);
    HartModemChannelSettings expected;
    expected.serialPortSettings.name = "ttyS1";
    expected.retries = 1;
    EXPECT_EQ(settings, expected);
}

// One row per limit of every key, each applied to an otherwise valid channelInfo.
TEST(HartModemChannelSettings, ValidateLimitsOfEveryKey) {
    // Each case is a JSON merge patch. It replaces only the keys it names, so `{}` checks the
    // valid baseline and every other row changes exactly one value.
    const struct {
        const char* patch;
        bool valid;
    } cases[] = {
        {R"({})", true},
        {R"({"serialPortSettings": {"name": ""}})", false},
        {R"({"serialPortSettings": {"name": " \t "}})", false},
        {R"({"serialPortSettings": {"name": " ttyUSB0 "}})", true},
        {R"({"serialPortSettings": {"baudRate": 0}})", true},
        {R"({"serialPortSettings": {"baudRate": 64}})", true},
        {R"({"serialPortSettings": {"baudRate": 300}})", true},
        {R"({"serialPortSettings": {"baudRate": 19200}})", true},
        {R"({"serialPortSettings": {"baudRate": 57600}})", true},
        {R"({"serialPortSettings": {"baudRate": 1201}})", false},
        {R"({"serialPortSettings": {"baudRate": 115200}})", false},
        {R"({"serialPortSettings": {"baudRate": -1200}})", false},
        {R"({"serialPortSettings": {"byteSize": 4}})", false},
        {R"({"serialPortSettings": {"byteSize": 5}})", true},
        {R"({"serialPortSettings": {"byteSize": 8}})", true},
        {R"({"serialPortSettings": {"byteSize": 9}})", false},
        {R"({"serialPortSettings": {"stopBits": "one_point_five"}})", true},
        {R"({"serialPortSettings": {"stopBits": "two"}})", true},
        {R"({"serialPortSettings": {"stopBits": "One"}})", false},
        {R"({"serialPortSettings": {"stopBits": "1"}})", false},
        {R"({"serialPortSettings": {"parity": "none"}})", true},
        {R"({"serialPortSettings": {"parity": "even"}})", true},
        {R"({"serialPortSettings": {"parity": "ODD"}})", false},
        {R"({"serialPortSettings": {"parity": "mark"}})", false},
        {R"({"serialPortSettings": {"flowControl": "none"}})", true},
        {R"({"serialPortSettings": {"flowControl": "software"}})", true},
        {R"({"serialPortSettings": {"flowControl": "hardware"}})", true},
        {R"({"serialPortSettings": {"flowControl": "RTS_CTS"}})", false},
        {R"({"serialPortSettings": {"flowControl": "rts_cts "}})", false},
        {R"({"masterAddress": 1})", true},
        {R"({"masterAddress": 2})", false},
        {R"({"masterAddress": -1})", false},
        {R"({"physicalLayerType": 1})", true},
        {R"({"physicalLayerType": 2})", false},
        {R"({"preambles": 2})", false},
        {R"({"preambles": 3})", true},
        {R"({"preambles": 9})", true},
        {R"({"preambles": 10})", false},
        {R"({"retries": -1})", false},
        {R"({"retries": 0})", true},
        {R"({"retries": 3})", true},
        {R"({"retries": 4})", false},
        {R"({"maxDribbleBytes": -1})", false},
        {R"({"maxDribbleBytes": 0})", true},
        {R"({"maxDribbleBytes": 1000})", true},
    };
    // The base channelInfo has a name because the empty default name would make every row invalid.
    // For example, the base plus baudRate 1201 is invalid, while the base alone, with baudRate
    // 1200, is valid.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.patch);
        json channelInfo = {{"serialPortSettings", {{"name", "ttyUSB0"}}}};
        channelInfo.merge_patch(json::parse(c.patch));
        const auto settings = read(channelInfo);
        std::error_code error;
        EXPECT_EQ(settings.validate(error), c.valid);
        // A valid row must leave the error code empty, not merely return true.
        EXPECT_EQ(error, c.valid ? std::error_code() : make_error_code(CommunicationServerError::INVALID_PARAMS));
    }
}

// Validation accepts " ttyUSB0 " but rejects a name that is only blanks. Reading trims nothing, so
// the port name is kept exactly as given.
TEST(HartModemChannelSettings, NameIsKeptWithItsBlanks) {
    EXPECT_EQ(read(json::parse(R"({"serialPortSettings": {"name": " ttyUSB0 "}})")).serialPortSettings.name,
              " ttyUSB0 ");
}

// The channel's task parsers turn each of these into error 12.
TEST(HartModemChannelSettings, WrongTypesAndWrappingNumbersRaiseTheLibrarysErrors) {
    // Each case is expected to throw a library exception whose message contains the listed text.
    // Here a null or array channelInfo fails on the first value() lookup, before any key is read.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {R"(null)", "cannot use value() with null"},
        {R"([])", "cannot use value() with array"},
        {R"({"serialPortSettings": "ttyUSB0"})", "cannot use value() with string"},
        {R"({"serialPortSettings": null})", "cannot use value() with null"},
        {R"({"masterAddress": "PRIMARY"})", "type must be number, but is string"},
        {R"({"preambles": null})", "type must be number, but is null"},
        {R"({"serialPortSettings": {"name": 5}})", "type must be string, but is number"},
        {R"({"serialPortSettings": {"parity": null}})", "type must be string, but is null"},
        {R"({"serialPortSettings": {"baudRate": "1200"}})", "type must be number, but is string"},
        // 2^32 + 1200 would wrap to a valid 1200 in the library's own conversion.
        {R"({"serialPortSettings": {"baudRate": 4294968496}})", "number out of range"},
        {R"({"retries": 1e10})", "number out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The error is raised while reading, so validate() is never reached for these inputs.
        tarvel::test::expectJsonError([&] { read(json::parse(c.text)); }, c.message);
    }
}

// Every field is set to a non-default value, so a field left out of either direction of the
// conversion would show up as a difference.
TEST(HartModemChannelSettings, ChannelInfoRoundTrip) {
    HartModemChannelSettings settings;
    settings.serialPortSettings = {"/dev/ttyUSB1", 19200, 7, "two", "even", "software"};
    settings.masterAddress = 1;
    settings.preambles = 9;
    settings.retries = 0;
    settings.physicalLayerType = 1;
    settings.maxDribbleBytes = 1000;

    // Converting to JSON uses the settings' to_json, which writes every key, including the nested
    // serialPortSettings.
    const json channelInfo = settings;
    EXPECT_EQ(channelInfo, json::parse(R"({
        "serialPortSettings": {"name": "/dev/ttyUSB1", "baudRate": 19200, "byteSize": 7, "stopBits": "two",
                               "parity": "even", "flowControl": "software"},
        "masterAddress": 1, "preambles": 9, "retries": 0, "physicalLayerType": 1, "maxDribbleBytes": 1000})"));
    EXPECT_EQ(read(channelInfo), settings);
    // The settings also come back unchanged after passing through the text form, where numbers are
    // written out and parsed again.
    EXPECT_EQ(read(json::parse(channelInfo.dump())), settings);
}

}  // namespace
