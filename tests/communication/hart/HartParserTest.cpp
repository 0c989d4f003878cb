/*
 * Drives HartParser through scripted byte streams and checks its final state, the frame and
 * dropped-byte buffers it hands out, the message decoded at CHECK_BYTE and the warnings it writes
 * to the HartDriver logger. run turns each whitespace-separated token into a ByteEvent,
 * GapTimeOutEvent or ByteErrorEvent, or takes both buffers as the listener would. The table cases
 * each get a fresh parser with their own dribble tolerance. Separate tests cover which delimiters
 * are accepted, the isMessageEnd and isReceiving predicates, the warning at 100 dropped bytes, a
 * long run of 0xFF, reset, and getMessage moving the bytes out.
 */
#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "HartTestSupport.h"
#include "base/Loggers.h"
#include "communication/hart/HartParser.h"
#include "support/LogCapture.h"

namespace {

namespace hp = tarvel::communication_server::hart_protocol;
using S = hp::HartParserState;
using tarvel::test::hexBytes;
using tarvel::test::hexText;
using Bytes = std::vector<std::uint8_t>;

// Set with setLogPrefix and expected verbatim at the start of the warning text.
const char* const kPrefix = "'/dev/ttyS0' => ";

// The "HartDriver" logger writes into a ring buffer for the test; whole lines are compared.
class HartParserTest : public testing::Test {
protected:
    std::vector<std::string> lines() const { return log.lines(); }

    // No tests run on other threads, so lines() reads whatever the parser logged so far.
    const tarvel::test::LogCapture log{tarvel::zef_server::loggers::hartDriver()};
};

// A script is what the listener would hand over: hex bytes, "GAP" for the end of a silent gap,
// "ERR" for a failed read, and "TAKE" where the listener takes both buffers at a message end.
void run(hp::HartParser& parser, const std::string& script) {
    std::istringstream in(script);
    std::string token;
    // Tokens are read in order, so the script's order is the order of events the parser sees.
    while (in >> token) {
        if (token == "GAP") {
            parser.process(hp::GapTimeOutEvent{});
        } else if (token == "ERR") {
            parser.process(hp::ByteErrorEvent{});
        } else if (token == "TAKE") {
            // Taking both buffers is what lets a later frame or the dribble counting start from
            // empty buffers.
            parser.takeFrameBytes();
            parser.takeDroppedBytes();
        } else {
            // Anything that is not a keyword is read as base-16 and cast to a byte; a token that
            // is not hex makes std::stoul throw.
            parser.process(hp::ByteEvent(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16))));
        }
    }
}

std::string summary(const hp::HartMessage& m) {
    // Named fields first, then address, expansion, command byte over command, data, response code
    // and device status; in the extended cases the command byte 1F comes with the command taken
    // from the first two data bytes, as in 03 00 giving c31/768 and leaving d[05].
    return fmt::format("{} {} {} {} {} a[{}] x[{}] c{}/{} d[{}] rc{:02X} ds{:02X}", nameOf(hp::frameTypeNames, m.frameType),
                       nameOf(hp::addressTypeNames, m.addressType), nameOf(hp::physicalLayerTypeNames, m.physicalLayerType),
                       nameOf(hp::masterAddressNames, m.masterAddress), nameOf(hp::burstModeNames, m.burstMode),
                       hexText(m.address), hexText(m.expansion), m.commandByte, m.command, hexText(m.data),
                       m.responseCode, m.deviceStatus);
}

struct StreamCase {
    const char* name;
    const char* script;
    S end;
    // A TAKE in the script empties it, so only bytes after the last TAKE show here.
    const char* frameBytes;    // what takeFrameBytes gives at the end
    const char* droppedBytes;  // what takeDroppedBytes gives at the end
    // Compared only when the state is CHECK_BYTE.
    const char* message = "";  // summary of getMessage, for CHECK_BYTE
    // How many stray bytes and read errors are tolerated before a gap turns into ERROR_MESSAGE;
    // the dribble cases below show 5 passing and 6 failing, with counts adding up across gaps
    // until a frame end or ERROR_MESSAGE fills the counter again.
    int maxDribbleBytes = 5;
};

// A gap after a short fragment ends in GAP_TIMEOUT with the fragment kept as frame bytes, while a
// longer one ends in ERROR_MESSAGE; a byte other than 0xFF after such a fragment moves the
// fragment and the byte to the dropped buffer.
const StreamCase kStreams[] = {
    // Good frames.
    {"ACK", "FF FF 06 80 00 02 00 00 84", S::CHECK_BYTE, "FF FF 06 80 00 02 00 00 84", "",
     "ACK POLLING ASYNCHRONOUS PRIMARY OFF a[00] x[] c0/0 d[00 00] rc00 ds00"},
    {"STX with byte count 0", "FF FF 02 80 00 00 82", S::CHECK_BYTE, "FF FF 02 80 00 00 82", "",
     "STX POLLING ASYNCHRONOUS PRIMARY OFF a[00] x[] c0/0 d[] rc00 ds00"},
    {"BACK in burst mode", "FF FF 01 C1 00 02 00 00 C2", S::CHECK_BYTE, "FF FF 01 C1 00 02 00 00 C2", "",
     "BACK POLLING ASYNCHRONOUS PRIMARY ON a[01] x[] c0/0 d[00 00] rc00 ds00"},
    {"0xFF inside the data", "FF FF 06 80 00 04 00 00 FF FF 82", S::CHECK_BYTE, "FF FF 06 80 00 04 00 00 FF FF 82", "",
     "ACK POLLING ASYNCHRONOUS PRIMARY OFF a[00] x[] c0/0 d[00 00 FF FF] rc00 ds00"},
    {"response code and status", "FF FF 06 80 00 03 00 00 07 82", S::CHECK_BYTE, "FF FF 06 80 00 03 00 00 07 82", "",
     "ACK POLLING ASYNCHRONOUS PRIMARY OFF a[00] x[] c0/0 d[00 00 07] rc00 ds00"},
    {"many preambles", "FF FF FF FF FF FF FF FF FF FF FF FF 02 80 00 00 82", S::CHECK_BYTE,
     "FF FF FF FF FF FF FF FF FF FF FF FF 02 80 00 00 82", "",
     "STX POLLING ASYNCHRONOUS PRIMARY OFF a[00] x[] c0/0 d[] rc00 ds00"},
    {"unique address, extended command", "FF FF 82 A6 0A 12 34 56 1F 03 03 00 05 44", S::CHECK_BYTE,
     "FF FF 82 A6 0A 12 34 56 1F 03 03 00 05 44", "",
     "STX UNIQUE ASYNCHRONOUS PRIMARY OFF a[26 0A 12 34 56] x[] c31/768 d[05] rc00 ds00"},
    {"one expansion byte", "FF FF 22 01 E5 00 00 C6", S::CHECK_BYTE, "FF FF 22 01 E5 00 00 C6", "",
     "STX POLLING ASYNCHRONOUS SECONDARY OFF a[01] x[E5] c0/0 d[] rc00 ds00"},
    {"extended STX, byte count 4", "FF FF 02 00 1F 04 03 00 AA BB 0B", S::CHECK_BYTE, "FF FF 02 00 1F 04 03 00 AA BB 0B",
     "", "STX POLLING ASYNCHRONOUS SECONDARY OFF a[00] x[] c31/768 d[AA BB] rc00 ds00"},
    {"extended STX, byte count 2", "FF FF 02 80 1F 02 01 00 9E", S::CHECK_BYTE, "FF FF 02 80 1F 02 01 00 9E", "",
     "STX POLLING ASYNCHRONOUS PRIMARY OFF a[00] x[] c31/256 d[] rc00 ds00"},
    {"extended ACK", "FF FF 06 80 1F 06 00 40 03 00 AA BB CD", S::CHECK_BYTE, "FF FF 06 80 1F 06 00 40 03 00 AA BB CD",
     "", "ACK POLLING ASYNCHRONOUS PRIMARY OFF a[00] x[] c31/768 d[00 40 AA BB] rc00 ds40"},
    {"frame after a taken frame", "FF FF 06 80 00 02 00 00 84 TAKE FF FF 02 80 00 00 82", S::CHECK_BYTE,
     "FF FF 02 80 00 00 82", "", "STX POLLING ASYNCHRONOUS PRIMARY OFF a[00] x[] c0/0 d[] rc00 ds00"},

    // Bad check byte: the whole frame stays in frameBytes; the next 0xFF starts afresh.
    {"bad check byte", "FF FF 02 80 00 00 83", S::CHECK_BYTE_ERROR, "FF FF 02 80 00 00 83", ""},
    {"bad check byte, then a frame", "FF FF 02 80 00 00 83 FF FF 02 80 00 00 82", S::CHECK_BYTE, "FF FF 02 80 00 00 82",
     "", "STX POLLING ASYNCHRONOUS PRIMARY OFF a[00] x[] c0/0 d[] rc00 ds00"},

    // Bytes that fit no frame.
    {"one preamble byte", "FF 02", S::PARSING_ERROR, "", "FF 02"},
    {"noise dropped one by one until 0xFF", "FF 02 03 04 FF FF 02 80 00 00 82", S::CHECK_BYTE, "FF FF 02 80 00 00 82",
     "FF 02 03 04", "STX POLLING ASYNCHRONOUS PRIMARY OFF a[00] x[] c0/0 d[] rc00 ds00"},
    {"ACK with byte count 1", "FF FF 06 80 00 01", S::PARSING_ERROR, "", "FF FF 06 80 00 01"},
    {"BACK with byte count 1", "FF FF 01 80 00 01", S::PARSING_ERROR, "", "FF FF 01 80 00 01"},
    {"extended ACK with byte count 3", "FF FF 06 80 1F 03", S::PARSING_ERROR, "", "FF FF 06 80 1F 03"},
    {"extended STX with byte count 1", "FF FF 02 80 1F 01", S::PARSING_ERROR, "", "FF FF 02 80 1F 01"},

    // Read errors and gaps in the middle of a frame.
    {"read error in the address", "FF FF 06 80 ERR", S::PARSING_ERROR, "", "FF FF 06 80"},
    {"read error in the data, then a frame", "FF FF 06 80 00 04 00 00 ERR FF FF 02 80 00 00 82", S::CHECK_BYTE,
     "FF FF 02 80 00 00 82", "FF FF 06 80 00 04 00 00",
     "STX POLLING ASYNCHRONOUS PRIMARY OFF a[00] x[] c0/0 d[] rc00 ds00"},
    {"gap cuts a short fragment", "FF FF 06 80 GAP", S::GAP_TIMEOUT, "FF FF 06 80", ""},
    {"fragment forgotten by the next frame", "FF FF 06 80 GAP FF FF 02 80 00 00 82", S::CHECK_BYTE,
     "FF FF 02 80 00 00 82", "", "STX POLLING ASYNCHRONOUS PRIMARY OFF a[00] x[] c0/0 d[] rc00 ds00"},
    {"fragment dropped by a byte that is no 0xFF", "FF FF 06 80 GAP 12", S::PARSING_ERROR, "", "FF FF 06 80 12"},
    {"gap cuts a fragment longer than tolerated", "FF FF 06 80 00 02 GAP", S::ERROR_MESSAGE, "FF FF 06 80 00 02", ""},

    // Dribble counting: bytes that complete no frame, tolerated up to maxDribbleBytes before a gap.
    {"frame end fills the counter", "FF FF 02 80 00 00 82 TAKE GAP", S::GAP_TIMEOUT, "", ""},
    {"5 noise bytes after a frame", "FF FF 02 80 00 00 82 TAKE 01 02 03 04 05 GAP", S::GAP_TIMEOUT, "",
     "01 02 03 04 05"},
    {"6 noise bytes after a frame", "FF FF 02 80 00 00 82 TAKE 01 02 03 04 05 06 GAP", S::ERROR_MESSAGE, "",
     "01 02 03 04 05 06"},
    {"counter full again after ERROR_MESSAGE", "01 02 03 04 05 06 GAP TAKE 01 02 03 04 05 GAP", S::GAP_TIMEOUT, "",
     "01 02 03 04 05"},
    {"noise before several gaps adds up", "01 02 03 GAP 04 05 06 GAP", S::ERROR_MESSAGE, "", "01 02 03 04 05 06"},
    {"read errors count", "ERR ERR ERR ERR ERR ERR GAP", S::ERROR_MESSAGE, "", ""},
    {"gaps alone", "GAP GAP GAP", S::GAP_TIMEOUT, "", ""},
    {"no byte tolerated", "01 GAP", S::ERROR_MESSAGE, "", "01", "", 0},
    {"no byte tolerated, none came", "GAP", S::GAP_TIMEOUT, "", "", "", 0},
};

TEST_F(HartParserTest, ByteStreams) {
    for (const auto& c : kStreams) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh parser, so no state leaks between scripts.
        hp::HartParser parser(c.maxDribbleBytes);
        run(parser, c.script);
        EXPECT_EQ(parser.getState(), c.end);
        // Taken once and kept, because the message bytes are checked against it below.
        const auto frame = parser.takeFrameBytes();
        EXPECT_EQ(hexText(frame), c.frameBytes);
        EXPECT_EQ(hexText(parser.takeDroppedBytes()), c.droppedBytes);
        if (c.end == S::CHECK_BYTE) {
            const auto message = parser.getMessage();
            EXPECT_EQ(summary(message), c.message);
            // messageBytes must be the frame from its first non-0xFF byte on, so every preamble is
            // excluded.
            const auto delimiter = std::find_if(frame.begin(), frame.end(), [](auto b) { return b != 0xFF; });
            EXPECT_EQ(message.messageBytes, Bytes(delimiter, frame.end()));
        }
    }
    // No case drops 100 bytes, the point at which the parser writes its own warning.
    EXPECT_TRUE(lines().empty());  // fewer than 100 dropped bytes are left to the listener
}

TEST_F(HartParserTest, DelimiterFields) {
    const struct {
        std::uint8_t delimiter;
        bool accepted;
    } cases[] = {
        {0x01, true},  {0x02, true},  {0x06, true},  {0x0A, true},  {0x82, true},  {0xE6, true},
        {0x00, false}, {0x03, false}, {0x04, false}, {0x05, false}, {0x07, false}, {0x12, false},
        {0x1A, false}, {0x16, false}, {0x80, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hexText({c.delimiter}));
        hp::HartParser parser(5);
        // Two preambles put the parser right before the delimiter, so the resulting state shows
        // whether that one byte was accepted.
        tarvel::test::feed(parser, {0xFF, 0xFF, c.delimiter});
        EXPECT_EQ(parser.getState(), c.accepted ? S::DELIMITER : S::PARSING_ERROR);
        // A refused delimiter sends all three bytes, both preambles with it, to the dropped
        // buffer.
        EXPECT_EQ(parser.takeDroppedBytes().size(), c.accepted ? 0u : 3u);
    }
}

TEST_F(HartParserTest, MessageEndAndReceivingStates) {
    const struct {
        const char* script;
        S state;
        bool messageEnd;
        bool receiving;
    } cases[] = {
        {"", S::GAP_TIMEOUT, false, false},
        {"01 02 03 04 05 06 GAP", S::ERROR_MESSAGE, true, false},
        {"01", S::PARSING_ERROR, false, true},
        {"FF FF 02 80 00 00 83", S::CHECK_BYTE_ERROR, true, false},
        {"FF FF 02 80 00 00 82", S::CHECK_BYTE, true, false},
        {"FF", S::FIRST_FF, false, true},
        {"FF FF 06 80 00 02", S::BYTE_COUNT, false, true},
        {"FF FF 06 80 00 03 00 00", S::DEVICE_STATUS, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        hp::HartParser parser(5);
        run(parser, c.script);
        EXPECT_EQ(parser.getState(), c.state);
        // Only the three message-end states count as an end; PARSING_ERROR still counts as
        // receiving, because bytes may follow.
        EXPECT_EQ(parser.isMessageEnd(), c.messageEnd);
        EXPECT_EQ(parser.isReceiving(), c.receiving);
    }
}

TEST_F(HartParserTest, DroppedBytesOverflowAtOneHundred) {
    hp::HartParser parser(5);
    parser.setLogPrefix(kPrefix);
    Bytes noise;
    for (int i = 0; i < 100; ++i) noise.push_back(static_cast<std::uint8_t>(i));
    // 99 bytes stay in the dropped buffer without any log line.
    tarvel::test::feed(parser, Bytes(noise.begin(), noise.end() - 1));
    EXPECT_TRUE(lines().empty());
    // The 100th byte logs all 100 in one warning, comma-separated in hex after the prefix, and
    // empties the dropped buffer.
    tarvel::test::feed(parser, {noise.back()});
    EXPECT_EQ(lines(), std::vector<std::string>{fmt::format("warning {}[DROP, OVERFLOW] {:02X}", kPrefix,
                                                            fmt::join(noise, ","))});
    EXPECT_TRUE(parser.takeDroppedBytes().empty());
}

// The mend for an endless run of 0xFF: the frame keeps the preambles a device can send, and the
// rest is dropped like noise, so the buffers stay bounded and a frame after the run still parses.
TEST_F(HartParserTest, EndlessPreambleStaysBounded) {
    hp::HartParser parser(5);
    tarvel::test::feed(parser, Bytes(1000, 0xFF));
    // With no prefix set, the warnings start right after the level.
    EXPECT_EQ(parser.getState(), S::NEXT_FF);
    const std::string hundredFF = fmt::format("warning [DROP, OVERFLOW] {:02X}", fmt::join(Bytes(100, 0xFF), ","));
    // 1000 bytes: the frame keeps 20 preambles and 980 are dropped, 900 of them in nine warnings
    // of 100 and 80 still buffered, as the end of the test shows.
    EXPECT_EQ(lines(), std::vector<std::string>(9, hundredFF));

    tarvel::test::feed(parser, hexBytes("02 80 00 00 82"));
    EXPECT_EQ(parser.getState(), S::CHECK_BYTE);
    // The 20 kept preambles stay in front of the delimiter, and the frame is still decoded.
    EXPECT_EQ(hexText(parser.takeFrameBytes()), hexText(Bytes(20, 0xFF)) + " 02 80 00 00 82");
    EXPECT_EQ(parser.takeDroppedBytes().size(), 80u);
}

TEST_F(HartParserTest, ResetLogsTheFrameUnderItsReasonAndKeepsTheState) {
    // A tolerance of 0 makes any counted byte left at a gap produce ERROR_MESSAGE, so GAP_TIMEOUT
    // below shows the counter was refilled.
    hp::HartParser parser(0);
    parser.setLogPrefix(kPrefix);
    run(parser, "12 FF FF 06 80 00");
    ASSERT_EQ(parser.getState(), S::COMMAND);
    parser.reset("SEND");
    // Dropped and frame bytes are logged together, in arrival order, in one line under the reason.
    EXPECT_EQ(lines(), std::vector<std::string>{"warning '/dev/ttyS0' => [DROP, SEND] 12,FF,FF,06,80,00"});
    EXPECT_EQ(parser.getState(), S::COMMAND);
    EXPECT_TRUE(parser.takeFrameBytes().empty());
    EXPECT_TRUE(parser.takeDroppedBytes().empty());
    // The counter is full again (0 tolerated here), and only a gap leaves COMMAND for GAP_TIMEOUT.
    run(parser, "GAP");
    EXPECT_EQ(parser.getState(), S::GAP_TIMEOUT);

    run(parser, "FF FF 06 80");
    // An empty reason logs nothing, yet the buffers are still cleared, since the next reset finds
    // nothing to log.
    parser.reset("");
    parser.reset("SEND");  // nothing left to log
    EXPECT_EQ(lines().size(), 1u);
    EXPECT_TRUE(parser.takeFrameBytes().empty());
    run(parser, "GAP");
    EXPECT_EQ(parser.getState(), S::GAP_TIMEOUT);
}

TEST_F(HartParserTest, GetMessageMovesTheMessageBytesOut) {
    hp::HartParser parser(5);
    run(parser, "FF FF 02 80 00 00 82");
    // The first call hands over the message bytes.
    EXPECT_EQ(parser.getMessage().messageBytes, hexBytes("02 80 00 00 82"));
    const auto again = parser.getMessage();
    // A second call finds them moved out, while the decoded fields such as frameType remain.
    EXPECT_TRUE(again.messageBytes.empty());
    EXPECT_EQ(again.frameType, hp::FrameType::STX);
}

}  // namespace
