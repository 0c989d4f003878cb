// libFuzzer target: the HART frame parser fed arbitrary bytes in arbitrary chunks, as the
// listener feeds it from the line. The input is the parser's dribble limit (first byte), then
// chunks: a header byte (bits 0-5 the chunk's length, bits 6-7 what follows it: nothing, a gap,
// a read error, a reset), then the chunk's bytes.
//
// At every end of a message, as the listener takes it:
// - a frame with a right check byte re-serialises from its decoded fields to exactly the bytes
//   it was made of, and those are the last bytes fed, from two to twenty preamble bytes on;
// - a frame with a wrong check byte is one whose XOR does not come out;
// - the bytes held for no frame stay below the overflow limit, a frame below the largest size.
// A reset keeps the parser's state: a frame cut by it goes on with the bytes after it until a
// gap, so such a remnant is held only to the bounds.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/sinks/null_sink.h>

#include "base/Loggers.h"
#include "communication/hart/HartParser.h"

namespace {

using namespace tarvel::communication_server::hart_protocol;
using Bytes = std::vector<std::uint8_t>;

// The parser logs its dropped bytes each time this many have gathered.
constexpr std::size_t kDropOverflowLimit = 100;
constexpr std::size_t kMaxPreambleBytes = 20;
// Preamble, delimiter, unique address, 3 expansion bytes, command, byte count, 255 counted bytes,
// check byte.
constexpr std::size_t kMaxFrameBytes = kMaxPreambleBytes + 1 + 5 + 3 + 1 + 1 + 255 + 1;

[[noreturn]] void fail(const std::string& why, const Bytes& frame) {
    std::fprintf(stderr, "%s\nframe: %s\n", why.c_str(), fmt::format("{:02X}", fmt::join(frame, ",")).c_str());
    std::abort();
}

std::uint8_t xorOf(const Bytes& bytes) {
    std::uint8_t check = 0;
    for (const auto b : bytes) check ^= b;
    return check;
}

/// The frame from delimiter to check byte, built from the decoded fields alone.
Bytes serialise(const HartMessage& m) {
    const bool answer = m.frameType == FrameType::ACK || m.frameType == FrameType::BACK;
    const bool extended = m.commandByte == 31;
    if (m.address.empty() || m.expansion.size() > 3 || (answer && m.data.size() < 2)) fail("impossible fields", m.messageBytes);
    Bytes out;
    out.push_back(static_cast<std::uint8_t>(static_cast<int>(m.addressType) << 7 | m.expansion.size() << 5 |
                                            static_cast<int>(m.physicalLayerType) << 3 | static_cast<int>(m.frameType)));
    out.push_back(static_cast<std::uint8_t>(m.address[0] | static_cast<int>(m.masterAddress) << 7 |
                                            static_cast<int>(m.burstMode) << 6));
    out.insert(out.end(), m.address.begin() + 1, m.address.end());
    out.insert(out.end(), m.expansion.begin(), m.expansion.end());
    out.push_back(m.commandByte);
    out.push_back(static_cast<std::uint8_t>(m.data.size() + (extended ? 2 : 0)));
    auto data = m.data.begin();
    if (answer) {
        if (m.responseCode != m.data[0] || m.deviceStatus != m.data[1]) fail("status bytes apart from the data", m.messageBytes);
        out.insert(out.end(), data, data + 2);
        data += 2;
    } else if (m.responseCode != 0 || m.deviceStatus != 0) {
        fail("status bytes in a request", m.messageBytes);
    }
    if (extended) {
        out.push_back(static_cast<std::uint8_t>(m.command >> 8));
        out.push_back(static_cast<std::uint8_t>(m.command & 0xFF));
    } else if (m.command != m.commandByte) {
        fail("command number apart from its byte", m.messageBytes);
    }
    out.insert(out.end(), data, m.data.end());
    out.push_back(xorOf(out));
    return out;
}

class Feeder {
public:
    explicit Feeder(int maxDribbleBytes) : parser(maxDribbleBytes) {}

    void byte(std::uint8_t b) {
        sinceBreak.push_back(b);
        run(ByteEvent(b));
    }
    void gap() {
        sinceBreak.clear();
        run(GapTimeOutEvent());
    }
    void byteError() {
        sinceBreak.clear();
        run(ByteErrorEvent());
    }
    void reset() {
        sinceBreak.clear();
        parser.reset("STOP");
        remnant = insideFrame();
    }
    void finish() {
        checkBounds(parser.takeDroppedBytes(), parser.takeFrameBytes());
    }

private:
    void run(const Event& event) {
        parser.process(event);
        if (parser.isMessageEnd()) takeMessage();
        if (!insideFrame()) remnant = false;
    }

    bool insideFrame() const {
        const auto state = parser.getState();
        return state >= HartParserState::FIRST_FF && state <= HartParserState::DATA;
    }

    void takeMessage() {
        const auto state = parser.getState();
        const auto dropped = parser.takeDroppedBytes();
        const auto frame = parser.takeFrameBytes();
        checkBounds(dropped, frame);
        if (state == HartParserState::ERROR_MESSAGE) return;
        if (remnant) return;
        // The frame is the run of bytes that ended with the one just fed.
        if (frame.size() > sinceBreak.size() || !std::equal(frame.rbegin(), frame.rend(), sinceBreak.rbegin())) {
            fail("a frame of bytes other than the last ones fed", frame);
        }
        std::size_t preamble = 0;
        while (preamble < frame.size() && frame[preamble] == 0xFF) ++preamble;
        if (preamble < 2 || preamble > kMaxPreambleBytes) fail("a frame without its preamble", frame);
        const Bytes body(frame.begin() + static_cast<std::ptrdiff_t>(preamble), frame.end());
        if (state == HartParserState::CHECK_BYTE_ERROR) {
            if (body.size() < 2 || xorOf(body) == 0) fail("a wrong check byte that is right", frame);
            return;
        }
        auto message = parser.getMessage();
        if (message.messageBytes != body) fail("message bytes other than the frame's", frame);
        if (xorOf(body) != 0) fail("a right check byte that is wrong", frame);
        if (serialise(message) != body) fail("a frame that does not re-serialise to its bytes", frame);
    }

    static void checkBounds(const Bytes& dropped, const Bytes& frame) {
        if (dropped.size() >= kDropOverflowLimit) fail("dropped bytes past the overflow limit", dropped);
        if (frame.size() > kMaxFrameBytes) fail("a frame longer than any frame", frame);
    }

    HartParser parser;
    Bytes sinceBreak;      ///< the bytes fed since the last gap, read error or reset
    bool remnant = false;  ///< a reset cut the frame that is being parsed
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The dropped-byte lines are formatted as in service, then thrown away.
    const auto& log = tarvel::zef_server::loggers::hartDriver();
    log->sinks() = {std::make_shared<spdlog::sinks::null_sink_mt>()};
    log->set_level(spdlog::level::trace);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return -1;
    Feeder feeder(data[0]);
    for (std::size_t at = 1; at < size;) {
        const auto header = data[at++];
        const auto end = std::min(size, at + (header & 0x3F));
        while (at < end) feeder.byte(data[at++]);
        switch (header >> 6) {
            case 1: feeder.gap(); break;
            case 2: feeder.byteError(); break;
            case 3: feeder.reset(); break;
            default: break;
        }
    }
    feeder.finish();
    return 0;
}
