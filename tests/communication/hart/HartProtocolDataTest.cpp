/*
 * Checks how HartProtocolData is read from JSON and written back, and what validate accepts. A key
 * that is missing takes its default even when reading into an object that already has values.
 * Numbers convert as nlohmann::json converts them, except that values that would wrap or overflow
 * raise out_of_range 406, and values of the wrong JSON type raise the library's type_error 302 or
 * 306. validate flags sizes and ranges with INVALID_PARAMS, and writing gives six members that
 * read back to the same JSON.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "communication/CommunicationServerError.h"
#include "communication/hart/HartProtocolData.h"
#include "HartTestSupport.h"

namespace {

using nlohmann::json;
using tarvel::communication_server::hart_modem::HartProtocolData;
using Bytes = std::vector<std::uint8_t>;

// Goes through get, so every failure surfaces as the library's exception.
HartProtocolData read(const std::string& text) { return json::parse(text).get<HartProtocolData>(); }

TEST(HartProtocolData, EmptyObjectGivesTheDefaultsAndIsValid) {
    const auto request = read("{}");
    // The default address is the single byte 0, which validate accepts as a polling address.
    EXPECT_EQ(request.address, Bytes{0x00});
    EXPECT_TRUE(request.expansion.empty());
    EXPECT_EQ(request.command, 0);
    EXPECT_TRUE(request.data.empty());
    EXPECT_EQ(request.masterAddress, 0);
    EXPECT_EQ(request.burstMode, 0);
    std::error_code error;
    // validate returns the verdict and touches error only on failure.
    EXPECT_TRUE(request.validate(error));
    EXPECT_FALSE(error);
}

TEST(HartProtocolData, ReadsEveryKeyAndMissingKeysTakeTheDefaultNotThePreviousValue) {
    auto request = read(R"({"expansion": [1, 2], "address": [38, 10, 18, 52, 86], "command": 768,
                            "data": [0, 255], "masterAddress": 1, "burstMode": 1})");
    EXPECT_EQ(request.expansion, (Bytes{1, 2}));
    EXPECT_EQ(request.address, (Bytes{0x26, 0x0A, 0x12, 0x34, 0x56}));
    EXPECT_EQ(request.command, 768);
    EXPECT_EQ(request.data, (Bytes{0x00, 0xFF}));
    EXPECT_EQ(request.masterAddress, 1);
    EXPECT_EQ(request.burstMode, 1);

    // get_to into a filled object still resets every absent key to its default.
    json::parse(R"({"command": 3})").get_to(request);
    EXPECT_EQ(request.command, 3);
    EXPECT_EQ(request.address, Bytes{0x00});
    EXPECT_TRUE(request.data.empty() && request.expansion.empty());
    EXPECT_EQ(request.masterAddress, 0);
}

// The library's conversion is kept where it cannot change what the client wrote into another
// request: fractions are truncated, booleans read as 0 and 1, a byte may be written signed.
TEST(HartProtocolData, KeepsTheLibrarysNumberConversion) {
    const auto request = read(R"({"command": 3.9, "masterAddress": true, "burstMode": false,
                                  "data": [-1, -128, 255.9, -0.5, true, 1e2], "address": [-128.9]})");
    EXPECT_EQ(request.command, 3);
    EXPECT_EQ(request.masterAddress, 1);
    EXPECT_EQ(request.burstMode, 0);
    // Each byte is traced through the conversion: -1 to FF, -128 to 80, 255.9 truncated to FF,
    // -0.5 to 0, true to 1, 1e2 to 100.
    EXPECT_EQ(request.data, (Bytes{0xFF, 0x80, 0xFF, 0x00, 0x01, 100}));
    EXPECT_EQ(request.address, Bytes{0x80});
    // Both ends of int survive, INT_MIN exactly and 2147483647.5 truncated to INT_MAX.
    EXPECT_EQ(read(R"({"command": -2147483648})").command, -2147483648);
    EXPECT_EQ(read(R"({"command": 2147483647.5})").command, 2147483647);
}

TEST(HartProtocolData, RefusesNumbersThatWouldWrapOrOverflow) {
    const char* cases[] = {
        R"({"command": 4294967296})",      // would wrap to 0
        R"({"command": 4294967297})",      // would wrap to 1
        R"({"command": 2147483648})",
        R"({"command": -2147483649})",
        R"({"command": 18446744073709551615})",
        R"({"command": 1e20})",            // undefined behaviour in the library
        R"({"command": -1e20})",
        R"({"command": 2147483648.0})",
        R"({"masterAddress": 4294967296})",
        R"({"burstMode": 1e300})",
        R"({"data": [1, 256]})",
        R"({"data": [-129]})",
        R"({"data": [256.0]})",
        R"({"address": [1000]})",
        R"({"expansion": [1e10]})",
    };
    for (const auto* text : cases) {
        SCOPED_TRACE(text);
        try {
            read(text);
            // Reached only if the read succeeds; any exception other than out_of_range leaves the
            // loop and fails the test.
            ADD_FAILURE() << "no exception";
        } catch (const json::out_of_range& e) {
            EXPECT_EQ(e.id, 406);  // a JSON library exception: the send task reports error 12
        }
    }
}

// The library's numbers, not its words: those change between its releases.
TEST(HartProtocolData, WrongJsonTypesRaiseTheLibrarysTypeError) {
    // Compared by id, because these ids stay fixed while the library's messages do not.
    constexpr int kNotAnObject = 306;  // value() of what is no object
    constexpr int kWrongType = 302;    // a member of another type than the one read
    const struct {
        const char* text;
        int id;
    } cases[] = {
        {R"([])", kNotAnObject},
        {R"("x")", kNotAnObject},
        {R"({"command": "1"})", kWrongType},
        {R"({"command": null})", kWrongType},
        {R"({"masterAddress": [1]})", kWrongType},
        {R"({"address": 5})", kWrongType},
        {R"({"data": {"0": 1}})", kWrongType},
        {R"({"expansion": ["1"]})", kWrongType},
        {R"({"data": [null]})", kWrongType},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // expectJsonError requires both the exception type and its id.
        tarvel::test::expectJsonError<json::type_error>([&] { read(c.text); }, c.id);
    }
}

// The table fixes the limits: address of 1 or 5 bytes with a first byte up to 63, command 0 to
// 65535, at most 3 expansion bytes, and data of 255 bytes for command 255 but 253 for commands
// from 256 on.
TEST(HartProtocolData, ValidateBoundaries) {
    const struct {
        const char* name;
        Bytes address;
        int command;
        std::size_t expansion;
        std::size_t data;
        bool valid;
    } cases[] = {
        {"no address", {}, 0, 0, 0, false},
        {"1-byte address", {0x00}, 0, 0, 0, true},
        {"2-byte address", {0, 0}, 0, 0, 0, false},
        {"3-byte address", {0, 0, 0}, 0, 0, 0, false},
        {"4-byte address", {0, 0, 0, 0}, 0, 0, 0, false},
        {"5-byte address", {0, 0, 0, 0, 0}, 0, 0, 0, true},
        {"6-byte address", {0, 0, 0, 0, 0, 0}, 0, 0, 0, false},
        {"polling 63", {63}, 0, 0, 0, true},
        {"polling 64", {64}, 0, 0, 0, false},
        {"polling with master bit", {0x80}, 0, 0, 0, false},
        {"unique 63", {63, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 0, 0, true},
        {"unique 64", {64, 0, 0, 0, 0}, 0, 0, 0, false},
        {"command -1", {0}, -1, 0, 0, false},
        {"command 65535", {0}, 65535, 0, 0, true},
        {"command 65536", {0}, 65536, 0, 0, false},
        {"command INT_MIN", {0}, -2147483647 - 1, 0, 0, false},
        {"3 expansion bytes", {0}, 0, 3, 0, true},
        {"4 expansion bytes", {0}, 0, 4, 0, false},
        {"command 255, 255 data", {0}, 255, 0, 255, true},
        {"command 255, 256 data", {0}, 255, 0, 256, false},
        {"command 256, 255 data", {0}, 256, 0, 255, false},
        {"command 256, 254 data", {0}, 256, 0, 254, false},
        {"command 256, 253 data", {0}, 256, 0, 253, true},
        {"command 65535, 253 data", {0}, 65535, 0, 253, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HartProtocolData request;
        request.address = c.address;
        request.command = c.command;
        // Only the sizes matter, so the bytes are zero-filled.
        request.expansion.assign(c.expansion, 0);
        request.data.assign(c.data, 0);
        std::error_code error;
        EXPECT_EQ(request.validate(error), c.valid);
        if (c.valid) {
            EXPECT_FALSE(error);
        } else {
            EXPECT_EQ(error, tarvel::communication_server::CommunicationServerError::INVALID_PARAMS);
        }
    }
}

TEST(HartProtocolData, WritesSixMembersWithBytesAsUnsignedNumbers) {
    HartProtocolData request;
    request.address = {0x26, 0x0A, 0x12, 0x34, 0x56};
    request.expansion = {0xE0};
    request.command = 768;
    request.data = {0x05, 0xFF};
    request.masterAddress = 1;
    const json written = request;
    // Keys come out in alphabetical order, the order nlohmann::json keeps for objects, and the
    // byte E0 is written as 224 rather than -32.
    EXPECT_EQ(written.dump(),
              R"({"address":[38,10,18,52,86],"burstMode":0,"command":768,"data":[5,255],)"
              R"("expansion":[224],"masterAddress":1})");
    const auto readBack = written.get<HartProtocolData>();
    // Reading the output and writing it again gives identical JSON.
    EXPECT_EQ(json(readBack), written);
}

}  // namespace
