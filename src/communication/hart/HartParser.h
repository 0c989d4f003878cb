#pragma once
// The HART frame parser: a byte machine driven by one shared transition table. It does no I/O
// and keeps no timer; the listener feeds it every byte, read error and end of a silent gap, and
// asks after each event whether a frame has ended. One parser is used on one thread only.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "communication/hart/HartMessage.h"

namespace tarvel::communication_server::hart_protocol {

/// What the parser is fed; made on the stack and passed by const reference.
struct Event {
    explicit Event(int eventType) : type(eventType) {}
    virtual ~Event() = default;
    int type;
};

/// The line has been silent for the gap time.
struct GapTimeOutEvent : Event {
    static constexpr int TYPE = 0;
    GapTimeOutEvent() : Event(TYPE) {}
};

/// A byte read failed.
struct ByteErrorEvent : Event {
    static constexpr int TYPE = 1;
    ByteErrorEvent() : Event(TYPE) {}
};

/// A byte was received.
struct ByteEvent : Event {
    static constexpr int TYPE = 2;
    explicit ByteEvent(std::uint8_t received) : Event(TYPE), byte(received) {}
    std::uint8_t byte;
};

enum class HartParserState : int {
    ANY = 0,                    ///< table only: the row applies in every state
    GAP_TIMEOUT = 1,            ///< a gap ended the bytes so far; the start state
    ERROR_MESSAGE = 2,          ///< a gap ended more bytes than are tolerated without a frame end
    PARSING_ERROR = 3,          ///< the last byte fitted no frame, or a byte read failed
    CHECK_BYTE_ERROR = 4,       ///< a frame ended with a wrong check byte
    CHECK_BYTE = 5,             ///< a frame ended with a right check byte
    FIRST_FF = 6,               ///< one preamble byte taken
    NEXT_FF = 7,                ///< two or more preamble bytes taken
    DELIMITER = 8,
    ADDRESS = 9,
    EXPANSION = 10,
    COMMAND = 11,
    BYTE_COUNT = 12,
    RESPONSE_CODE = 13,          ///< ACK and BACK only
    DEVICE_STATUS = 14,          ///< ACK and BACK only
    EXTENDED_COMMAND_HIGH = 15,
    EXTENDED_COMMAND_LOW = 16,
    DATA = 17,
};

class HartParser;

/// One row of the transition table: in `fromState` (or ANY), for events of `eventType`, the
/// guard gives the next state, which is set before the action held for it runs.
struct Transition {
    using Guard = HartParserState (HartParser::*)(const Event&);
    using Action = void (HartParser::*)(const Event&);

    HartParserState fromState;
    int eventType;
    Guard guard;
    std::map<HartParserState, Action> actions;
};

class HartParser {
public:
    /// `maxDribbleBytes`: how many bytes completing no frame are tolerated before a gap.
    explicit HartParser(int maxDribbleBytes);

    /// Runs one event through the first matching row of the table; no match ignores it.
    void process(const Event& event);

    HartParserState getState() const { return state; }
    /// ERROR_MESSAGE, CHECK_BYTE_ERROR or CHECK_BYTE: a frame or a run of noise has ended.
    bool isMessageEnd() const;
    /// Inside a frame, or in PARSING_ERROR.
    bool isReceiving() const;

    /// The frame just parsed (meaningful in CHECK_BYTE); its messageBytes are moved out.
    HartMessage getMessage();
    /// Every byte of the current frame from its first 0xFF; the parser's buffer is left empty.
    std::vector<std::uint8_t> takeFrameBytes();
    /// The bytes that belong to no frame, in arrival order; the parser's buffer is left empty.
    std::vector<std::uint8_t> takeDroppedBytes();

    /// Put in front of the parser's log lines ("'<port>' => ").
    void setLogPrefix(const std::string& prefix) { logPrefix = prefix; }
    /// Forgets the frame in progress, logging it and the dropped bytes under `reason` unless
    /// `reason` is empty; fills the dribble counter again; the state stays as it is.
    void reset(const std::string& reason);
    /// Appends the current frame's bytes to the dropped bytes; the event is ignored.
    void moveFrameToDropped(const Event& event);

private:
    static const std::vector<Transition>& transitions();

    // Guards: the next state for the event; some decode fields on the way.
    HartParserState guardGapTimeOut(const Event& event);
    HartParserState guardByteError(const Event& event);
    HartParserState guardFrameStart(const Event& event);
    HartParserState guardSecondPreamble(const Event& event);
    HartParserState guardPreambleOrDelimiter(const Event& event);
    HartParserState guardFirstAddressByte(const Event& event);
    HartParserState guardAddress(const Event& event);
    HartParserState guardExpansion(const Event& event);
    HartParserState guardByteCount(const Event& event);
    HartParserState guardAfterByteCount(const Event& event);
    HartParserState guardResponseCode(const Event& event);
    HartParserState guardDeviceStatus(const Event& event);
    HartParserState guardExtendedCommandHigh(const Event& event);
    HartParserState guardExtendedCommandLow(const Event& event);
    HartParserState guardData(const Event& event);

    // Actions, run after the state has been set.
    void noAction(const Event& event);
    void resetDribbleCounter(const Event& event);
    void startFrame(const Event& event);
    void takePreamble(const Event& event);
    void takeDelimiter(const Event& event);
    void takeFirstAddressByte(const Event& event);
    void takeAddressByte(const Event& event);
    void takeExpansionByte(const Event& event);
    void takeCommand(const Event& event);
    void takeByteCount(const Event& event);
    void takeResponseCode(const Event& event);
    void takeDeviceStatus(const Event& event);
    void takeExtendedCommandHigh(const Event& event);
    void takeExtendedCommandLow(const Event& event);
    void takeDataByte(const Event& event);
    void takeCheckByte(const Event& event);
    void dropOnByteError(const Event& event);
    void dropByte(const Event& event);

    bool decodeDelimiter(std::uint8_t delimiterByte);
    void decodeFirstAddressByte(std::uint8_t addressByte);
    HartParserState checkRule(std::uint8_t received) const;
    HartParserState commandRule(std::uint8_t received);
    void takeFrameByte(std::uint8_t received);
    void countDown();
    void clearFrame();
    void checkOverflow();
    void logDropped(const std::string& reason);

    int dropOverflowLimit = 100;
    HartParserState state = HartParserState::GAP_TIMEOUT;
    int maxDribbleBytes;
    int dribbleBytesLeft;  ///< counts down from maxDribbleBytes and stops at -1
    std::uint8_t delimiter = 0;
    AddressType addressType = AddressType::POLLING;
    PhysicalLayerType physicalLayerType = PhysicalLayerType::ASYNCHRONOUS;
    int addressBytesLeft = 0;
    FrameType frameType{};
    int expansionBytesLeft = 0;
    std::vector<std::uint8_t> address;  ///< the first byte without its bits 7 and 6
    MasterAddress masterAddress = MasterAddress::SECONDARY;
    BurstMode burstMode = BurstMode::OFF;
    std::vector<std::uint8_t> expansion;
    std::uint8_t commandByte = 0;
    bool extendedCommand = false;
    std::uint8_t byteCountLeft = 0;
    std::vector<std::uint8_t> data;
    std::uint8_t responseCode = 0;
    std::uint8_t deviceStatus = 0;
    int command = 0;
    std::uint8_t checkByte = 0;  ///< XOR from the delimiter on; the received one after the frame
    std::vector<std::uint8_t> messageBytes;
    std::string logPrefix;
    std::vector<std::uint8_t> frameBytes;
    std::vector<std::uint8_t> droppedBytes;
};

}  // namespace tarvel::communication_server::hart_protocol
