/*
 * Checks the request frames that buildRequestFrame writes and reads them back through HartParser.
 * It also covers how HartMessage pairs answers with requests, its communication-error bit, its
 * JSON log form and its conversion into protocol data, plus the name and code tables of the
 * protocol enums. Requests come from the request helper and messages from the message helper.
 * Table-driven cases run under SCOPED_TRACE so a failure names its case. Frames are compared as
 * hex text with hexText, and fed to a parser with feed.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "HartTestSupport.h"
#include "communication/hart/HartMessage.h"
#include "communication/hart/HartParser.h"
#include "communication/hart/HartRequestFrame.h"

namespace {

namespace hp = tarvel::communication_server::hart_protocol;
using tarvel::communication_server::hart_modem::buildRequestFrame;
using tarvel::communication_server::hart_modem::HartProtocolData;
using tarvel::communication_server::hart_modem::protocolDataOf;
using tarvel::test::expectTypeConversionError;
using tarvel::test::feed;
using tarvel::test::hexBytes;
using tarvel::test::hexText;
using Bytes = std::vector<std::uint8_t>;

// The master codes and physical-layer codes passed to buildRequestFrame. Their values match the
// PRIMARY/SECONDARY and ASYNCHRONOUS/SYNCHRONOUS codes checked in the enum tables.
constexpr int kSecondary = 0;
constexpr int kPrimary = 1;
constexpr int kAsynchronous = 0;
constexpr int kSynchronous = 1;

// Builds a request whose masterAddress and burstMode stay at their defaults.
HartProtocolData request(Bytes address, int command, Bytes data = {}, Bytes expansion = {}) {
    HartProtocolData made;
    made.address = std::move(address);
    made.command = command;
    made.data = std::move(data);
    made.expansion = std::move(expansion);
    return made;
}

// Every case uses 5 preambles. The check byte is the XOR of every byte after the preambles. For
// the extended case, 82^A6^0A^12^34^56^1F^03^03^00^05 gives 44. In that case, command 768 is
// written as 1F followed by the byte count 03, which covers the number bytes 03 00 and the data
// byte 05. The primary master sets 0x80 in the first address byte, so 26 becomes A6. The
// synchronous layer turns delimiter 02 into 0A.
TEST(HartRequestFrame, WorkedExamples) {
    const struct {
        const char* name;
        HartProtocolData request;
        int masterAddress;
        int physicalLayer;
        const char* frame;
    } cases[] = {
        {"secondary master", request({0x00}, 0), kSecondary, kAsynchronous, "FF FF FF FF FF 02 00 00 00 02"},
        {"primary master", request({0x00}, 0), kPrimary, kAsynchronous, "FF FF FF FF FF 02 80 00 00 82"},
        {"unique address, extended command", request({0x26, 0x0A, 0x12, 0x34, 0x56}, 768, {0x05}), kPrimary,
         kAsynchronous, "FF FF FF FF FF 82 A6 0A 12 34 56 1F 03 03 00 05 44"},
        {"three expansion bytes", request({0x01}, 3, {}, {0xAA, 0xBB, 0xCC}), kSecondary, kAsynchronous,
         "FF FF FF FF FF 62 01 AA BB CC 03 00 BD"},
        {"synchronous layer", request({0x00}, 0), kSecondary, kSynchronous, "FF FF FF FF FF 0A 00 00 00 0A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hexText(buildRequestFrame(c.request, 5, c.masterAddress, c.physicalLayer)), c.frame);
    }
}

// The master and burst bits come only from the arguments. Even with the request's own fields set,
// the address byte stays 00, and 3 preambles give three FF bytes.
TEST(HartRequestFrame, RequestsOwnMasterAndBurstBitsNeverReachTheFrame) {
    auto asked = request({0x00}, 0);
    asked.masterAddress = 1;
    asked.burstMode = 1;
    EXPECT_EQ(hexText(buildRequestFrame(asked, 3, kSecondary, kAsynchronous)), "FF FF FF 02 00 00 00 02");
}

// Master codes 2 and -1 are outside the table, and both must raise a type conversion error.
TEST(HartRequestFrame, MasterAddressOutsideItsTableIsGenericError3) {
    expectTypeConversionError([] { buildRequestFrame(request({0x00}, 0), 5, 2, kAsynchronous); });
    expectTypeConversionError([] { buildRequestFrame(request({0x00}, 0), 5, -1, kAsynchronous); });
}

// Every request that validates is read back by the parser exactly as it was asked for.
TEST(HartRequestFrame, RoundTripThroughTheParser) {
    const Bytes addresses[] = {{0x05}, {0x3F, 0x01, 0xFF, 0x03, 0x04}};
    const Bytes expansions[] = {{}, {0xE1}, {0xE1, 0xFF}, {0xE1, 0xE2, 0xE3}};
    const int commands[] = {0, 255, 256, 65535};
    const std::size_t dataSizes[] = {0, 253, 255};
    // Counts the frames built so the total can be checked at the end, and drives the master and
    // layer choice.
    int framed = 0;
    for (const auto& address : addresses) {
        for (const auto& expansion : expansions) {
            for (const int command : commands) {
                for (const auto size : dataSizes) {
                    Bytes data(size);
                    // The data depends on the command, so frames of different commands are not all
                    // alike.
                    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 37 + command);
                    const auto asked = request(address, command, data, expansion);
                    std::error_code error;
                    if (!asked.validate(error)) continue;  // 255 data bytes with an extended command
                    ++framed;
                    // framed%2 and (framed/2)%2 cycle through all four master and layer pairs as
                    // the count goes up.
                    const int master = framed % 2;
                    const int layer = (framed / 2) % 2;
                    SCOPED_TRACE(testing::Message() << "address " << address.size() << ", expansion "
                                                    << expansion.size() << ", command " << command << ", data "
                                                    << size << ", master " << master << ", layer " << layer);
                    const auto frame = buildRequestFrame(asked, 4, master, layer);

                    // The frame has 4 preambles, and messageBytes must hold everything after them.
                    hp::HartParser parser(5);
                    feed(parser, frame);
                    ASSERT_EQ(parser.getState(), hp::HartParserState::CHECK_BYTE);
                    EXPECT_EQ(parser.takeFrameBytes(), frame);
                    const auto parsed = parser.getMessage();
                    EXPECT_EQ(parsed.frameType, hp::FrameType::STX);
                    EXPECT_EQ(parsed.addressType, address.size() == 5 ? hp::AddressType::UNIQUE : hp::AddressType::POLLING);
                    EXPECT_EQ(static_cast<int>(parsed.physicalLayerType), layer);
                    EXPECT_EQ(static_cast<int>(parsed.masterAddress), master);
                    EXPECT_EQ(parsed.burstMode, hp::BurstMode::OFF);
                    EXPECT_EQ(parsed.address, address);
                    EXPECT_EQ(parsed.expansion, expansion);
                    EXPECT_EQ(parsed.command, command);
                    // Commands of 256 and above go on the line behind command byte 31.
                    EXPECT_EQ(parsed.commandByte, command < 256 ? command : 31);
                    EXPECT_EQ(parsed.data, data);
                    EXPECT_EQ(parsed.messageBytes, Bytes(frame.begin() + 4, frame.end()));
                }
            }
        }
    }
    // 2 addresses × 4 expansions × (4 commands × 3 sizes − 2). The 2 that fail validation are 255
    // data bytes with commands 256 and 65535, which leaves 80 frames.
    EXPECT_EQ(framed, 2 * 4 * (4 * 3 - 2));
}

// Command 31 is the marker of an extended command, so a request for command 31 itself is read
// back as an extended command whose number is its first two data bytes. With fewer than two
// data bytes the frame is no frame at all: the sender cannot parse back what it would send.
TEST(HartRequestFrame, Command31IsFramedAsAskedAndReadBackAsAnExtendedCommand) {
    const struct {
        Bytes data;
        const char* frame;
        hp::HartParserState end;
        int command;
        Bytes readData;
    } cases[] = {
        {{}, "FF FF FF 02 00 1F 00 1D", hp::HartParserState::PARSING_ERROR, 0, {}},
        {{0x01}, "FF FF FF 02 00 1F 01 01 1D", hp::HartParserState::PARSING_ERROR, 0, {}},
        {{0x01, 0x02}, "FF FF FF 02 00 1F 02 01 02 1C", hp::HartParserState::CHECK_BYTE, 0x0102, {}},
        {{0x01, 0x02, 0x03}, "FF FF FF 02 00 1F 03 01 02 03 1E", hp::HartParserState::CHECK_BYTE, 0x0102, {0x03}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        const auto frame = buildRequestFrame(request({0x00}, 31, c.data), 3, kSecondary, kAsynchronous);
        EXPECT_EQ(hexText(frame), c.frame);
        hp::HartParser parser(5);
        feed(parser, frame);
        EXPECT_EQ(parser.getState(), c.end);
        // Only a frame that reached CHECK_BYTE has a message to compare.
        if (c.end != hp::HartParserState::CHECK_BYTE) continue;
        const auto parsed = parser.getMessage();
        EXPECT_EQ(parsed.commandByte, 31);
        EXPECT_EQ(parsed.command, c.command);
        EXPECT_EQ(parsed.data, c.readData);
    }
}

// Derives the address type from the address length (5 means UNIQUE) and the command byte from the
// command (31 for 256 and above), the way the parser fills them.
hp::HartMessage message(hp::FrameType type, Bytes address, int command = 0) {
    hp::HartMessage made;
    made.frameType = type;
    made.addressType = address.size() == 5 ? hp::AddressType::UNIQUE : hp::AddressType::POLLING;
    made.address = std::move(address);
    made.command = command;
    made.commandByte = static_cast<std::uint8_t>(command < 256 ? command : 31);
    return made;
}

TEST(HartMessage, Pairing) {
    const auto stx = message(hp::FrameType::STX, {0x01});
    const auto ack = message(hp::FrameType::ACK, {0x01});
    // Copies a message and applies one change to the copy, so each case differs from ack in just
    // one field.
    const auto with = [](hp::HartMessage made, auto change) {
        change(made);
        return made;
    };
    // Pairing works either way between STX and ACK, but never for two frames of the same kind or
    // for BACK. Master address, burst mode and bit 0x40 of the first address byte are ignored, so
    // 0x41 and 0x66 still pair. Bit 0x80, a different command, physical layer, address type or
    // address length, and empty addresses all prevent a pair.
    const struct {
        const char* name;
        hp::HartMessage answer;
        hp::HartMessage asked;
        bool paired;
    } cases[] = {
        {"ACK answers STX", ack, stx, true},
        {"STX asked of ACK", stx, ack, true},
        {"STX and STX", stx, stx, false},
        {"ACK and ACK", ack, ack, false},
        {"BACK and STX", message(hp::FrameType::BACK, {0x01}), stx, false},
        {"BACK and ACK", message(hp::FrameType::BACK, {0x01}), ack, false},
        {"burst bit in the answer's address", message(hp::FrameType::ACK, {0x41}), stx, true},
        {"master bit in the answer's address", message(hp::FrameType::ACK, {0x81}), stx, false},
        {"other master", with(ack, [](auto& m) { m.masterAddress = hp::MasterAddress::PRIMARY; }), stx, true},
        {"burst mode on", with(ack, [](auto& m) { m.burstMode = hp::BurstMode::ON; }), stx, true},
        {"polling address 2 to 1", message(hp::FrameType::ACK, {0x02}), stx, false},
        {"other command", message(hp::FrameType::ACK, {0x01}, 1), stx, false},
        {"same extended command", message(hp::FrameType::ACK, {0x01}, 768), message(hp::FrameType::STX, {0x01}, 768),
         true},
        {"other extended command", message(hp::FrameType::ACK, {0x01}, 769),
         message(hp::FrameType::STX, {0x01}, 768), false},
        {"other physical layer", with(ack, [](auto& m) { m.physicalLayerType = hp::PhysicalLayerType::SYNCHRONOUS; }),
         stx, false},
        {"other address type", with(ack, [](auto& m) { m.addressType = hp::AddressType::UNIQUE; }), stx, false},
        {"unique addresses", message(hp::FrameType::ACK, {0x66, 1, 2, 3, 4}), message(hp::FrameType::STX, {0x26, 1, 2, 3, 4}),
         true},
        {"unique addresses differ in the last byte", message(hp::FrameType::ACK, {0x26, 1, 2, 3, 5}),
         message(hp::FrameType::STX, {0x26, 1, 2, 3, 4}), false},
        {"address lengths differ", with(ack, [](auto& m) { m.address = {0x01, 0, 0, 0, 0}; }), stx, false},
        {"empty addresses", message(hp::FrameType::ACK, {}), message(hp::FrameType::STX, {}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.answer.isPairedWith(c.asked), c.paired);
    }
}

// Only the first data byte counts. Its bit 7 (0x80) marks the error, and empty data means no
// error.
TEST(HartMessage, CommunicationErrorIsBit7OfTheResponseCode) {
    const std::pair<Bytes, bool> cases[] = {{{}, false}, {{0x00, 0x00}, false}, {{0x7F}, false},
                                            {{0x80, 0x00}, true}, {{0xFF}, true}};
    for (const auto& [data, error] : cases) {
        hp::HartMessage made;
        made.data = data;
        EXPECT_EQ(made.hasCommunicationError(), error) << hexText(data);
    }
}

TEST(HartMessage, LogFormHasNineMembers) {
    auto ack = message(hp::FrameType::ACK, {0x00});
    ack.masterAddress = hp::MasterAddress::PRIMARY;
    // 14 data bytes give byteCount 14, since a command below 256 adds no number bytes.
    ack.data = hexBytes("00 40 FE 26 0A 05 05 01 00 00 00 00 00 00");
    EXPECT_EQ(nlohmann::json(ack).dump(2),
              R"({
  "address": [
    0
  ],
  "addressType": "POLLING",
  "byteCount": 14,
  "command": 0,
  "data": [
    0,
    64,
    254,
    38,
    10,
    5,
    5,
    1,
    0,
    0,
    0,
    0,
    0,
    0
  ],
  "expansionBytes": [],
  "frameType": "ACK",
  "masterAddress": "PRIMARY",
  "physicalLayerType": "ASYNCHRONOUS"
})");

    // An extended command shows its command byte, and a byte count without the number's bytes.
    hp::HartParser parser(5);
    // Two preambles are enough for the parser. Command 768 shows as 31, and byteCount drops from
    // 03 to 1, leaving out the two number bytes.
    feed(parser, hexBytes("FF FF 82 A6 0A 12 34 56 1F 03 03 00 05 44"));
    ASSERT_EQ(parser.getState(), hp::HartParserState::CHECK_BYTE);
    EXPECT_EQ(nlohmann::json(parser.getMessage()).dump(),
              R"({"address":[38,10,18,52,86],"addressType":"UNIQUE","byteCount":1,"command":31,"data":[5],)"
              R"("expansionBytes":[],"frameType":"STX","masterAddress":"PRIMARY","physicalLayerType":"ASYNCHRONOUS"})");

    auto unnamed = ack;
    // 3 is not in the frame type table, so converting the message to JSON must fail.
    unnamed.frameType = static_cast<hp::FrameType>(3);
    expectTypeConversionError([&] { nlohmann::json(unnamed).dump(); });
}

// What the sender writes back: the answer's address without master and burst bits, its data
// with the two status bytes first, and the two bits as codes.
TEST(HartMessage, AnswerAsProtocolData) {
    hp::HartParser parser(5);
    // Address byte C2 carries 0x80 and 0x40 on top of 2. These come back as masterAddress 1 and
    // burstMode 1, with address [2]. The status bytes 00 40 stay at the front of the data.
    feed(parser, hexBytes("FF FF FF 06 C2 00 04 00 40 01 02 83"));
    ASSERT_EQ(parser.getState(), hp::HartParserState::CHECK_BYTE);
    EXPECT_EQ(nlohmann::json(protocolDataOf(parser.getMessage())).dump(),
              R"({"address":[2],"burstMode":1,"command":0,"data":[0,64,1,2],"expansion":[],"masterAddress":1})");
}

// Checks that both tables have exactly the expected entries, and that name, value and code convert
// both ways for each entry. A value that is missing, a lowercase name or an empty name must raise
// a type conversion error, and findValueOfCode must find nothing for the missing code.
template <typename E, std::size_t N, std::size_t M>
void expectTable(const hp::EnumName<E> (&names)[N], const hp::EnumCode<E> (&codes)[M],
                 const std::vector<std::pair<std::string, int>>& expected, int missing) {
    EXPECT_EQ(N, expected.size());
    EXPECT_EQ(M, expected.size());
    for (const auto& [name, value] : expected) {
        SCOPED_TRACE(name);
        EXPECT_EQ(hp::valueOf(names, name), static_cast<E>(value));
        EXPECT_EQ(hp::nameOf(names, static_cast<E>(value)), name);
        EXPECT_EQ(hp::codeOf(codes, static_cast<E>(value)), value);
        EXPECT_EQ(hp::findValueOfCode(codes, value), static_cast<E>(value));
    }
    expectTypeConversionError([&] { hp::nameOf(names, static_cast<E>(missing)); });
    expectTypeConversionError([&] { hp::codeOf(codes, static_cast<E>(missing)); });
    expectTypeConversionError([&] { hp::valueOf(names, "stx"); });
    expectTypeConversionError([&] { hp::valueOf(names, ""); });
    EXPECT_FALSE(hp::findValueOfCode(codes, missing));
}

TEST(HartProtocolEnums, NameAndCodeTables) {
    expectTable(hp::frameTypeNames, hp::frameTypeCodes, {{"BACK", 1}, {"STX", 2}, {"ACK", 6}}, 0);
    expectTable(hp::addressTypeNames, hp::addressTypeCodes, {{"POLLING", 0}, {"UNIQUE", 1}}, 2);
    expectTable(hp::physicalLayerTypeNames, hp::physicalLayerTypeCodes, {{"ASYNCHRONOUS", 0}, {"SYNCHRONOUS", 1}}, 2);
    // -1 serves as the missing value because 0 and 1 are both taken here.
    expectTable(hp::masterAddressNames, hp::masterAddressCodes, {{"PRIMARY", 1}, {"SECONDARY", 0}}, -1);
    expectTable(hp::burstModeNames, hp::burstModeCodes, {{"OFF", 0}, {"ON", 1}}, 2);
}

}  // namespace
