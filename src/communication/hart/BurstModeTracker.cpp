/*
 * Follows burst mode from the received frames: update runs the pure evaluate on each frame with
 * the type of the frame before it, keeps the new mode, then remembers this frame's type.
 */
#include "communication/hart/BurstModeTracker.h"

#include "base/Loggers.h"

namespace tarvel::communication_server::hart_modem {

using hart_protocol::AddressType;
using hart_protocol::BurstMode;
using hart_protocol::FrameType;

void BurstModeTracker::reset() {
    if (mode == BurstMode::ON) zef_server::loggers::hartDriver()->trace("BURST MODE is: OFF");
    mode = BurstMode::OFF;
    burstAddress.clear();
    // With BACK as the previous type, the first request after a reset is not taken as the end of a
    // burst.
    previousFrameType = FrameType::BACK;
}

void BurstModeTracker::update(const hart_protocol::HartMessage& message) {
    const auto next = evaluate(message, previousFrameType, mode, burstAddress);
    if (next != mode) {
        zef_server::loggers::hartDriver()->trace("BURST MODE is: {}",
                                                 hart_protocol::nameOf(hart_protocol::burstModeNames, next));
    }
    mode = next;
    previousFrameType = message.frameType;
}

BurstMode BurstModeTracker::evaluate(const hart_protocol::HartMessage& message, FrameType previousFrameType,
                                     BurstMode currentMode, std::vector<std::uint8_t>& burstAddress) {
    // E.g. ACK then STX gives OFF and forgets the address; BACK then STX skips this case and falls
    // through to keep the mode.
    if (message.frameType == FrameType::STX && previousFrameType != FrameType::BACK) {
        burstAddress.clear();
        return BurstMode::OFF;
    }
    // From the device last seen bursting, its burst bit decides ON or OFF; from another device,
    // only a set bit takes over the address, and a clear bit leaves mode and address as they were.
    if (message.frameType == FrameType::ACK && message.addressType == AddressType::UNIQUE) {
        if (message.address == burstAddress) {
            if (message.burstMode == BurstMode::OFF) {
                burstAddress.clear();
                return BurstMode::OFF;
            }
            burstAddress = message.address;
            return BurstMode::ON;
        }
        if (message.burstMode == BurstMode::ON) {
            burstAddress = message.address;
            return BurstMode::ON;
        }
        return currentMode;
    }
    if (message.frameType == FrameType::BACK) {
        burstAddress = message.address;
        return BurstMode::ON;
    }
    // A polling-address answer can only switch the mode on here, and it leaves the burst address
    // untouched.
    if (message.frameType == FrameType::ACK && message.addressType == AddressType::POLLING &&
        message.burstMode == BurstMode::ON && currentMode == BurstMode::OFF) {
        return BurstMode::ON;
    }
    return currentMode;
}

}  // namespace tarvel::communication_server::hart_modem
