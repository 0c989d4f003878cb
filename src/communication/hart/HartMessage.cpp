/*
 * Decides whether two decoded frames are a request and its answer, and writes a frame's log form.
 * Frames pair when one is STX and the other ACK, and their address type, physical layer, command
 * number and address all match. Bit 6 of the first address byte is left out of the address
 * comparison.
 */
#include "communication/hart/HartMessage.h"

#include <algorithm>
#include <string>

namespace tarvel::communication_server::hart_protocol {
namespace {

// A BACK frame never pairs with anything here.
bool isRequestAnswerPair(FrameType a, FrameType b) {
    return (a == FrameType::STX && b == FrameType::ACK) || (a == FrameType::ACK && b == FrameType::STX);
}

// A field device in burst mode sets bit 6 in its answer; it still answers the request.
bool sameAddress(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    // Addresses of different lengths never pair, so a 1-byte address and a 5-byte address are
    // always different.
    if (a.empty() || a.size() != b.size()) return false;
    constexpr std::uint8_t kBurstBit = 0x40;
    // For example, 0x82 and 0xC2 both become 0x82 and match, while 0x02 and 0x82 still differ
    // because bit 7, the master bit, is compared.
    return (a.front() & ~kBurstBit) == (b.front() & ~kBurstBit) &&
           std::equal(a.begin() + 1, a.end(), b.begin() + 1);
}

}  // namespace

// This compares the decoded command number rather than the command byte, so two frames carrying 31
// on the wire pair only if their extended numbers match.
bool HartMessage::isPairedWith(const HartMessage& other) const {
    return isRequestAnswerPair(frameType, other.frameType) && addressType == other.addressType &&
           physicalLayerType == other.physicalLayerType && command == other.command &&
           sameAddress(address, other.address);
}

// Empty data gives false. A first byte of 0x82 gives true.
bool HartMessage::hasCommunicationError() const { return !data.empty() && (data.front() & 0x80) != 0; }

// If any enumeration value has no name, nameOf throws and `json` is left untouched.
void to_json(nlohmann::json& json, const HartMessage& message) {
    json = nlohmann::json{
        {"frameType", std::string(nameOf(frameTypeNames, message.frameType))},
        {"addressType", std::string(nameOf(addressTypeNames, message.addressType))},
        {"masterAddress", std::string(nameOf(masterAddressNames, message.masterAddress))},
        {"physicalLayerType", std::string(nameOf(physicalLayerTypeNames, message.physicalLayerType))},
        {"expansionBytes", message.expansion},
        {"address", message.address},
        {"command", message.commandByte},
        {"byteCount", message.data.size()},
        {"data", message.data},
    };
}

}  // namespace tarvel::communication_server::hart_protocol
