/*
 * Parses a HART byte stream one event at a time. process finds the first table row for the current
 * state and event type, its guard picks the next state and sometimes decodes fields on the way,
 * the state is set, and then the action held for that state runs. Actions fill the frame fields,
 * the running XOR check byte, messageBytes (from the delimiter on) and frameBytes (from the first
 * preamble). Bytes that fit no frame go to droppedBytes, which are logged and cleared once they
 * reach the overflow limit. After each event the caller asks isMessageEnd and then reads
 * getMessage, takeFrameBytes and takeDroppedBytes.
 */
#include "communication/hart/HartParser.h"

#include <fmt/format.h>

#include "base/Loggers.h"

namespace tarvel::communication_server::hart_protocol {
namespace {

using S = HartParserState;
using P = HartParser;

// Short names for the table's event column; process compares them with Event::type.
constexpr int GAP = GapTimeOutEvent::TYPE;
constexpr int BYTE_ERROR = ByteErrorEvent::TYPE;
constexpr int BYTE = ByteEvent::TYPE;

constexpr std::uint8_t kPreambleByte = 0xFF;
// A command byte of this value marks an extended command: the real 16-bit number then follows as
// the first two counted bytes after the byte count or the status bytes.
constexpr std::uint8_t kExtendedCommandByte = 31;
// A field device can be set to send at most 20 preambles (command 59 allows 5 to 20); more 0xFF
// bytes in a row than that are noise, and keeping them would let an endless run of 0xFF grow
// the frame buffer without bound.
constexpr std::size_t kMaxPreambleBytes = 20;

// The cast is unchecked, so this may only be called for a ByteEvent; only guards and actions of
// BYTE rows call it.
std::uint8_t byteOf(const Event& event) { return static_cast<const ByteEvent&>(event).byte; }

}  // namespace

// Built once as a function-local static and scanned in order, so rows 1 and 2 (ANY) win for gaps
// and byte errors in every state. Every state has a BYTE row. The state names tell what the last
// byte was: in DELIMITER, for example, the next byte is the first address byte. A guard result
// with no entry in the row's map would set the state and run no action.
const std::vector<Transition>& HartParser::transitions() {
    // clang-format off
    static const std::vector<Transition> rows = {
    // #       from                      event       guard                           next state -> action
    /* 1*/ {S::ANY,                   GAP,        &P::guardGapTimeOut,            {{S::GAP_TIMEOUT, &P::noAction},
                                                                                   {S::ERROR_MESSAGE, &P::resetDribbleCounter}}},
    /* 2*/ {S::ANY,                   BYTE_ERROR, &P::guardByteError,             {{S::PARSING_ERROR, &P::dropOnByteError}}},
    /* 3*/ {S::ERROR_MESSAGE,         BYTE,       &P::guardFrameStart,            {{S::FIRST_FF, &P::startFrame},
                                                                                   {S::PARSING_ERROR, &P::dropByte}}},
    /* 4*/ {S::GAP_TIMEOUT,           BYTE,       &P::guardFrameStart,            {{S::FIRST_FF, &P::startFrame},
                                                                                   {S::PARSING_ERROR, &P::dropByte}}},
    /* 5*/ {S::PARSING_ERROR,         BYTE,       &P::guardFrameStart,            {{S::FIRST_FF, &P::startFrame},
                                                                                   {S::PARSING_ERROR, &P::dropByte}}},
    /* 6*/ {S::CHECK_BYTE_ERROR,      BYTE,       &P::guardFrameStart,            {{S::FIRST_FF, &P::startFrame},
                                                                                   {S::PARSING_ERROR, &P::dropByte}}},
    /* 7*/ {S::CHECK_BYTE,            BYTE,       &P::guardFrameStart,            {{S::FIRST_FF, &P::startFrame},
                                                                                   {S::PARSING_ERROR, &P::dropByte}}},
    /* 8*/ {S::FIRST_FF,              BYTE,       &P::guardSecondPreamble,        {{S::NEXT_FF, &P::takePreamble},
                                                                                   {S::PARSING_ERROR, &P::dropByte}}},
    /* 9*/ {S::NEXT_FF,               BYTE,       &P::guardPreambleOrDelimiter,   {{S::NEXT_FF, &P::takePreamble},
                                                                                   {S::DELIMITER, &P::takeDelimiter},
                                                                                   {S::PARSING_ERROR, &P::dropByte}}},
    /*10*/ {S::DELIMITER,             BYTE,       &P::guardFirstAddressByte,      {{S::ADDRESS, &P::takeFirstAddressByte}}},
    /*11*/ {S::ADDRESS,               BYTE,       &P::guardAddress,               {{S::ADDRESS, &P::takeAddressByte},
                                                                                   {S::EXPANSION, &P::takeExpansionByte},
                                                                                   {S::COMMAND, &P::takeCommand}}},
    /*12*/ {S::EXPANSION,             BYTE,       &P::guardExpansion,             {{S::EXPANSION, &P::takeExpansionByte},
                                                                                   {S::COMMAND, &P::takeCommand}}},
    /*13*/ {S::COMMAND,               BYTE,       &P::guardByteCount,             {{S::BYTE_COUNT, &P::takeByteCount},
                                                                                   {S::PARSING_ERROR, &P::dropByte}}},
    /*14*/ {S::BYTE_COUNT,            BYTE,       &P::guardAfterByteCount,        {{S::CHECK_BYTE, &P::takeCheckByte},
                                                                                   {S::CHECK_BYTE_ERROR, &P::takeCheckByte},
                                                                                   {S::RESPONSE_CODE, &P::takeResponseCode},
                                                                                   {S::EXTENDED_COMMAND_HIGH, &P::takeExtendedCommandHigh},
                                                                                   {S::DATA, &P::takeDataByte}}},
    /*15*/ {S::RESPONSE_CODE,         BYTE,       &P::guardResponseCode,          {{S::DEVICE_STATUS, &P::takeDeviceStatus}}},
    /*16*/ {S::DEVICE_STATUS,         BYTE,       &P::guardDeviceStatus,          {{S::CHECK_BYTE, &P::takeCheckByte},
                                                                                   {S::CHECK_BYTE_ERROR, &P::takeCheckByte},
                                                                                   {S::EXTENDED_COMMAND_HIGH, &P::takeExtendedCommandHigh},
                                                                                   {S::DATA, &P::takeDataByte}}},
    /*17*/ {S::EXTENDED_COMMAND_HIGH, BYTE,       &P::guardExtendedCommandHigh,   {{S::EXTENDED_COMMAND_LOW, &P::takeExtendedCommandLow}}},
    /*18*/ {S::EXTENDED_COMMAND_LOW,  BYTE,       &P::guardExtendedCommandLow,    {{S::CHECK_BYTE, &P::takeCheckByte},
                                                                                   {S::CHECK_BYTE_ERROR, &P::takeCheckByte},
                                                                                   {S::DATA, &P::takeDataByte}}},
    /*19*/ {S::DATA,                  BYTE,       &P::guardData,                  {{S::CHECK_BYTE, &P::takeCheckByte},
                                                                                   {S::CHECK_BYTE_ERROR, &P::takeCheckByte},
                                                                                   {S::DATA, &P::takeDataByte}}},
    };
    // clang-format on
    return rows;
}

HartParser::HartParser(int maxDribbleBytes) : maxDribbleBytes(maxDribbleBytes), dribbleBytesLeft(maxDribbleBytes) {}

// Without a matching row the event is ignored and the state is kept. The guard runs before
// anything changes, so checkRule still sees the computed XOR before takeCheckByte overwrites
// checkByte with the received one.
void HartParser::process(const Event& event) {
    for (const auto& row : transitions()) {
        if ((row.fromState != S::ANY && row.fromState != state) || row.eventType != event.type) continue;
        const auto next = (this->*row.guard)(event);
        state = next;
        const auto action = row.actions.find(next);
        if (action != row.actions.end()) (this->*action->second)(event);
        return;
    }
}

bool HartParser::isMessageEnd() const {
    return state == S::ERROR_MESSAGE || state == S::CHECK_BYTE_ERROR || state == S::CHECK_BYTE;
}

bool HartParser::isReceiving() const { return state != S::GAP_TIMEOUT && !isMessageEnd(); }

// messageBytes is moved out and left empty, so a second call returns none. The other fields stay
// until the next frame start clears them.
HartMessage HartParser::getMessage() {
    HartMessage message;
    message.frameType = frameType;
    message.addressType = addressType;
    message.physicalLayerType = physicalLayerType;
    message.masterAddress = masterAddress;
    message.burstMode = burstMode;
    message.address = address;
    message.expansion = expansion;
    message.commandByte = commandByte;
    message.command = command;
    message.responseCode = responseCode;
    message.deviceStatus = deviceStatus;
    message.data = data;
    message.messageBytes = std::move(messageBytes);
    // A moved-from vector is valid but unspecified, so clear puts it in a known empty state.
    messageBytes.clear();
    return message;
}

std::vector<std::uint8_t> HartParser::takeFrameBytes() {
    auto taken = std::move(frameBytes);
    frameBytes.clear();
    return taken;
}

std::vector<std::uint8_t> HartParser::takeDroppedBytes() {
    auto taken = std::move(droppedBytes);
    droppedBytes.clear();
    return taken;
}

// With a reason, the frame in progress is appended to the dropped bytes and both are logged, but
// only when something was dropped. With an empty reason everything is discarded without a log
// line.
void HartParser::reset(const std::string& reason) {
    if (!reason.empty()) {
        // The event only satisfies the signature; moveFrameToDropped ignores it.
        moveFrameToDropped(GapTimeOutEvent{});
        if (!droppedBytes.empty()) logDropped(reason);
    }
    clearFrame();
    frameBytes.clear();
    droppedBytes.clear();
    dribbleBytesLeft = maxDribbleBytes;
}

// This appends after the earlier dropped bytes, so arrival order is kept. It does not test the
// overflow limit itself; its callers do.
void HartParser::moveFrameToDropped(const Event&) {
    droppedBytes.insert(droppedBytes.end(), frameBytes.begin(), frameBytes.end());
    frameBytes.clear();
}

// ---- guards

HartParserState HartParser::guardGapTimeOut(const Event&) {
    // Counted bytes bring the counter below zero only when more than maxDribbleBytes of them
    // arrived since the last refill. With 3, four bytes give 3, 2, 1, 0, then -1, so a gap now
    // yields ERROR_MESSAGE, while after three bytes it yields GAP_TIMEOUT.
    return dribbleBytesLeft < 0 ? S::ERROR_MESSAGE : S::GAP_TIMEOUT;
}

HartParserState HartParser::guardByteError(const Event&) { return S::PARSING_ERROR; }

// In every idle or ended state, only 0xFF can begin a frame; any other byte goes to PARSING_ERROR
// and is dropped.
HartParserState HartParser::guardFrameStart(const Event& event) {
    return byteOf(event) == kPreambleByte ? S::FIRST_FF : S::PARSING_ERROR;
}

// A delimiter is accepted only from NEXT_FF, so a frame needs at least two preambles; 0xFF
// followed at once by a delimiter is an error.
HartParserState HartParser::guardSecondPreamble(const Event& event) {
    return byteOf(event) == kPreambleByte ? S::NEXT_FF : S::PARSING_ERROR;
}

HartParserState HartParser::guardPreambleOrDelimiter(const Event& event) {
    const auto received = byteOf(event);
    if (received == kPreambleByte) return S::NEXT_FF;
    return decodeDelimiter(received) ? S::DELIMITER : S::PARSING_ERROR;
}

// This always yields ADDRESS. The master and burst bits are decoded here, from the raw byte,
// before the action masks them off.
HartParserState HartParser::guardFirstAddressByte(const Event& event) {
    decodeFirstAddressByte(byteOf(event));
    return S::ADDRESS;
}

// With a polling address, addressBytesLeft is 1 and the first address byte makes it 0, so the next
// byte is an expansion byte if any are due, otherwise the command. With a unique address, four
// more bytes pass through ADDRESS first.
HartParserState HartParser::guardAddress(const Event& event) {
    if (addressBytesLeft != 0) return S::ADDRESS;
    if (expansionBytesLeft != 0) return S::EXPANSION;
    return commandRule(byteOf(event));
}

HartParserState HartParser::guardExpansion(const Event& event) {
    if (expansionBytesLeft != 0) return S::EXPANSION;
    return commandRule(byteOf(event));
}

// The status bytes and the extended command's two bytes lie inside the byte count; these
// minimums keep the count from running below zero.
HartParserState HartParser::guardByteCount(const Event& event) {
    // For an extended ACK the minimum is 2 + 2 = 4, so a byte count of 3 goes to PARSING_ERROR.
    const bool answer = frameType == FrameType::ACK || frameType == FrameType::BACK;
    const int minimum = (answer ? 2 : 0) + (extendedCommand ? 2 : 0);
    return byteOf(event) >= minimum ? S::BYTE_COUNT : S::PARSING_ERROR;
}

// A count of zero can only pass guardByteCount for a frame that is neither an answer nor extended;
// then the byte after the count is the check byte.
HartParserState HartParser::guardAfterByteCount(const Event& event) {
    if (byteCountLeft == 0) return checkRule(byteOf(event));
    if (frameType == FrameType::ACK || frameType == FrameType::BACK) return S::RESPONSE_CODE;
    return extendedCommand ? S::EXTENDED_COMMAND_HIGH : S::DATA;
}

// The response code is counted, and the minimum of 2 makes sure the device status follows, so this
// always yields DEVICE_STATUS.
HartParserState HartParser::guardResponseCode(const Event&) { return S::DEVICE_STATUS; }

// For an extended answer the minimum of 4 leaves at least 2 counted bytes here, so the extended
// command bytes follow.
HartParserState HartParser::guardDeviceStatus(const Event& event) {
    if (byteCountLeft == 0) return checkRule(byteOf(event));
    return extendedCommand ? S::EXTENDED_COMMAND_HIGH : S::DATA;
}

HartParserState HartParser::guardExtendedCommandHigh(const Event&) { return S::EXTENDED_COMMAND_LOW; }

HartParserState HartParser::guardExtendedCommandLow(const Event& event) {
    return byteCountLeft == 0 ? checkRule(byteOf(event)) : S::DATA;
}

HartParserState HartParser::guardData(const Event& event) {
    return byteCountLeft == 0 ? checkRule(byteOf(event)) : S::DATA;
}

HartParserState HartParser::checkRule(std::uint8_t received) const {
    return received == checkByte ? S::CHECK_BYTE : S::CHECK_BYTE_ERROR;
}

// Every frame passes through this before COMMAND, so extendedCommand always describes the current
// frame when guardByteCount reads it.
HartParserState HartParser::commandRule(std::uint8_t received) {
    extendedCommand = received == kExtendedCommandByte;
    return S::COMMAND;
}

// Bit 7 holds the address type code, bits 6–5 the expansion byte count (0 to 3), bits 4–3 the
// physical layer code and bits 2–0 the frame type code. For 0x82 these are address code 1, no
// expansion, layer code 0 and frame code 2. A code with no entry in its table makes the byte no
// delimiter.
bool HartParser::decodeDelimiter(std::uint8_t delimiterByte) {
    const auto type = findValueOfCode(addressTypeCodes, delimiterByte >> 7);
    if (!type) return false;
    addressType = *type;
    addressBytesLeft = addressType == AddressType::UNIQUE ? 5 : 1;
    expansionBytesLeft = (delimiterByte >> 5) & 0x03;
    const auto layer = findValueOfCode(physicalLayerTypeCodes, (delimiterByte >> 3) & 0x03);
    if (!layer) return false;
    physicalLayerType = *layer;
    const auto frame = findValueOfCode(frameTypeCodes, delimiterByte & 0x07);
    if (!frame) return false;
    frameType = *frame;
    return true;
}

// A code found in neither table leaves that field as it was.
void HartParser::decodeFirstAddressByte(std::uint8_t addressByte) {
    if (const auto master = findValueOfCode(masterAddressCodes, addressByte >> 7)) masterAddress = *master;
    if (const auto burst = findValueOfCode(burstModeCodes, (addressByte >> 6) & 0x01)) burstMode = *burst;
}

// ---- actions

void HartParser::noAction(const Event&) {}

// Only this gap refills the counter. A gap that yields GAP_TIMEOUT leaves it as it is, so counted
// bytes add up across such gaps until a frame ends or this runs.
void HartParser::resetDribbleCounter(const Event&) { dribbleBytesLeft = maxDribbleBytes; }

// frameBytes is emptied here, so a finished frame's bytes must be taken at message end, before the
// next 0xFF arrives.
void HartParser::startFrame(const Event& event) {
    clearFrame();
    frameBytes.clear();
    frameBytes.push_back(byteOf(event));
    countDown();
}

// During the preamble, frameBytes holds only 0xFF bytes, so its size is the preamble count.
void HartParser::takePreamble(const Event& event) {
    if (frameBytes.size() < kMaxPreambleBytes) {
        frameBytes.push_back(byteOf(event));
    } else {
        droppedBytes.push_back(byteOf(event));  // the oldest 0xFF goes; they are all alike
        checkOverflow();
    }
    countDown();
}

void HartParser::takeDelimiter(const Event& event) {
    delimiter = byteOf(event);
    takeFrameByte(byteOf(event));
}

// Only address loses bits 7 and 6; messageBytes and the XOR get the raw byte.
void HartParser::takeFirstAddressByte(const Event& event) {
    --addressBytesLeft;
    address.push_back(byteOf(event) & 0x3F);
    takeFrameByte(byteOf(event));
}

void HartParser::takeAddressByte(const Event& event) {
    --addressBytesLeft;
    address.push_back(byteOf(event));
    takeFrameByte(byteOf(event));
}

void HartParser::takeExpansionByte(const Event& event) {
    --expansionBytesLeft;
    expansion.push_back(byteOf(event));
    takeFrameByte(byteOf(event));
}

// For an extended command this value (31) is later overwritten by takeExtendedCommandHigh and
// takeExtendedCommandLow.
void HartParser::takeCommand(const Event& event) {
    commandByte = byteOf(event);
    command = byteOf(event);
    takeFrameByte(byteOf(event));
}

void HartParser::takeByteCount(const Event& event) {
    byteCountLeft = byteOf(event);
    takeFrameByte(byteOf(event));
}

// The two status bytes are counted data bytes that are also kept apart.
void HartParser::takeResponseCode(const Event& event) {
    responseCode = byteOf(event);
    takeDataByte(event);
}

void HartParser::takeDeviceStatus(const Event& event) {
    deviceStatus = byteOf(event);
    takeDataByte(event);
}

// With 0x01 then 0x02, command becomes 256, then 256 | 2 = 258. The extended bytes count toward
// the byte count but are not stored in data.
void HartParser::takeExtendedCommandHigh(const Event& event) {
    --byteCountLeft;
    command = byteOf(event) * 256;
    takeFrameByte(byteOf(event));
}

void HartParser::takeExtendedCommandLow(const Event& event) {
    --byteCountLeft;
    command |= byteOf(event);
    takeFrameByte(byteOf(event));
}

// byteCountLeft reaches zero here, and the next event's guard reads that zero to treat its byte as
// the check byte.
void HartParser::takeDataByte(const Event& event) {
    --byteCountLeft;
    data.push_back(byteOf(event));
    takeFrameByte(byteOf(event));
}

// The frame ends here: a new run of tolerated noise begins, so the counter is full again.
void HartParser::takeCheckByte(const Event& event) {
    const auto received = byteOf(event);
    messageBytes.push_back(received);
    frameBytes.push_back(received);
    checkByte = received;
    dribbleBytesLeft = maxDribbleBytes;
}

// The failed read has no byte to keep; the frame so far is dropped, and the event still counts
// toward the dribble limit.
void HartParser::dropOnByteError(const Event& event) {
    moveFrameToDropped(event);
    countDown();
    checkOverflow();
}

// The frame so far goes first, then the rejected byte, keeping arrival order.
void HartParser::dropByte(const Event& event) {
    moveFrameToDropped(event);
    droppedBytes.push_back(byteOf(event));
    countDown();
    checkOverflow();
}

// ---- helpers

void HartParser::takeFrameByte(std::uint8_t received) {
    // The XOR runs from the delimiter on and leaves out the preamble and the check byte. For
    // delimiter 0x02, address 0x80, command 0x00 and count 0x00 it is 0x82.
    messageBytes.push_back(received);
    checkByte ^= received;
    frameBytes.push_back(received);
    countDown();
}

void HartParser::countDown() {
    // Stopping at -1 keeps a long run of noise from driving the int any lower; the gap guard only
    // asks whether it is negative.
    if (dribbleBytesLeft >= 0) --dribbleBytesLeft;
}

// frameBytes and droppedBytes are not touched here; callers empty them on their own.
void HartParser::clearFrame() {
    responseCode = 0;
    deviceStatus = 0;
    messageBytes.clear();
    expansion.clear();
    address.clear();
    data.clear();
    checkByte = 0;
}

// Reaching 100 dropped bytes logs them and empties the buffer, so its size stays bounded;
// takeDroppedBytes then returns only the bytes that came after.
void HartParser::checkOverflow() {
    if (droppedBytes.size() < static_cast<std::size_t>(dropOverflowLimit)) return;
    logDropped("OVERFLOW");
    droppedBytes.clear();
}

void HartParser::logDropped(const std::string& reason) {
    // Each byte is written as two hex digits and joined with commas, for example "FF,00,12".
    zef_server::loggers::hartDriver()->warn("{}[DROP, {}] {:02X}", logPrefix, reason, fmt::join(droppedBytes, ","));
}

}  // namespace tarvel::communication_server::hart_protocol
