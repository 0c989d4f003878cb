// What the driver learns about a field device in burst mode from the frames it receives.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "base/Loggers.h"
#include "communication/hart/BurstModeTracker.h"
#include "support/LogCapture.h"

namespace {

namespace hp = tarvel::communication_server::hart_protocol;
using tarvel::communication_server::hart_modem::BurstModeTracker;
using Bytes = std::vector<std::uint8_t>;
using hp::BurstMode;
using hp::FrameType;

// Two unique addresses that differ only in their last byte, so a case can tell the burst device's
// answer from another device's answer.
const Bytes kUnique = {0x26, 0x0A, 0x12, 0x34, 0x56};
const Bytes kOtherUnique = {0x26, 0x0A, 0x12, 0x34, 0x57};

// The address type comes from the length alone: five bytes make a unique address, and any other
// length (one byte here) makes a polling address.
hp::HartMessage frame(FrameType type, const Bytes& address, BurstMode burst) {
    hp::HartMessage made;
    made.frameType = type;
    made.addressType = address.size() == 5 ? hp::AddressType::UNIQUE : hp::AddressType::POLLING;
    made.address = address;
    made.burstMode = burst;
    return made;
}

// Each case gives a frame, the previous frame's type, the current mode and the stored burst
// address. evaluate returns the new mode and may rewrite the address in place. In the first case,
// a BACK frame from address 05 while OFF with no stored address gives ON with address 05. In the
// "another device's answer, burst bit off" case, the unique address already stored stays.
TEST(BurstModeTracker, EvaluatesEachFrameByTheFirstRuleThatApplies) {
    const struct {
        const char* name;
        hp::HartMessage frame;
        FrameType previous;
        BurstMode current;
        Bytes burstAddress;
        BurstMode expected;
        Bytes expectedAddress;
    } cases[] = {
        {"a burst frame", frame(FrameType::BACK, {0x05}, BurstMode::OFF), FrameType::ACK, BurstMode::OFF, {}, BurstMode::ON, {0x05}},
        {"a request after a burst frame keeps the mode", frame(FrameType::STX, {0x00}, BurstMode::OFF), FrameType::BACK,
         BurstMode::ON, {0x05}, BurstMode::ON, {0x05}},
        {"a request after an answer", frame(FrameType::STX, {0x00}, BurstMode::OFF), FrameType::ACK, BurstMode::ON,
         {0x05}, BurstMode::OFF, {}},
        {"a request after a request", frame(FrameType::STX, {0x00}, BurstMode::OFF), FrameType::STX, BurstMode::ON,
         kUnique, BurstMode::OFF, {}},
        {"the burst device's answer, burst bit off", frame(FrameType::ACK, kUnique, BurstMode::OFF), FrameType::STX,
         BurstMode::ON, kUnique, BurstMode::OFF, {}},
        {"the burst device's answer, burst bit on", frame(FrameType::ACK, kUnique, BurstMode::ON), FrameType::STX,
         BurstMode::ON, kUnique, BurstMode::ON, kUnique},
        {"another device's answer, burst bit on", frame(FrameType::ACK, kOtherUnique, BurstMode::ON), FrameType::STX,
         BurstMode::OFF, kUnique, BurstMode::ON, kOtherUnique},
        {"another device's answer, burst bit off", frame(FrameType::ACK, kOtherUnique, BurstMode::OFF), FrameType::STX,
         BurstMode::ON, kUnique, BurstMode::ON, kUnique},
        {"a polling answer with the burst bit", frame(FrameType::ACK, {0x00}, BurstMode::ON), FrameType::STX,
         BurstMode::OFF, {}, BurstMode::ON, {}},
        {"a polling answer without it", frame(FrameType::ACK, {0x00}, BurstMode::OFF), FrameType::STX, BurstMode::ON,
         {0x05}, BurstMode::ON, {0x05}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // evaluate takes the address by reference and may change it, while the case table is
        // const, so each case works on its own copy.
        auto burstAddress = c.burstAddress;
        EXPECT_EQ(BurstModeTracker::evaluate(c.frame, c.previous, c.current, burstAddress), c.expected);
        EXPECT_EQ(burstAddress, c.expectedAddress);
    }
}

// A line is logged only when the mode changes. The first reset, already OFF, says nothing. Three
// burst frames give one ON line, and the request after a burst frame keeps ON. The last reset
// gives the single OFF line.
TEST(BurstModeTracker, LogsEachChangeOnce) {
    tarvel::test::LogCapture log(tarvel::zef_server::loggers::hartDriver());
    BurstModeTracker tracker;
    tracker.reset();  // nothing to say while off
    // Three identical burst frames, of which only the first changes the mode.
    for (int i = 0; i < 3; ++i) tracker.update(frame(FrameType::BACK, {0x00}, BurstMode::ON));
    EXPECT_TRUE(tracker.isMode(BurstMode::ON));
    tracker.update(frame(FrameType::STX, {0x00}, BurstMode::OFF));  // follows a burst frame
    EXPECT_TRUE(tracker.isMode(BurstMode::ON));
    tracker.reset();
    EXPECT_TRUE(tracker.isMode(BurstMode::OFF));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"trace BURST MODE is: ON", "trace BURST MODE is: OFF"}));
}

}  // namespace
