#pragma once
// One HART frame as the parser decoded it, and the test that pairs an answer with its request.
//
// Wire layout: preamble FF.. | delimiter | address (1 or 5) | expansion (0..3) | command |
// byte count | [status: response code, device status: ACK/BACK] | [extended command hi, lo:
// command 31] | data | check byte (XOR of every byte from the delimiter on).

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "communication/hart/HartProtocolEnums.h"

namespace tarvel::communication_server::hart_protocol {

struct HartMessage {
    FrameType frameType = FrameType::STX;
    AddressType addressType = AddressType::POLLING;
    PhysicalLayerType physicalLayerType = PhysicalLayerType::ASYNCHRONOUS;
    MasterAddress masterAddress = MasterAddress::SECONDARY;  ///< bit 7 of the first address byte
    BurstMode burstMode = BurstMode::OFF;                    ///< bit 6 of the first address byte
    /// 1 or 5 bytes; the first keeps only its bits 0 to 5.
    std::vector<std::uint8_t> address{0x00};
    std::vector<std::uint8_t> expansion;  ///< 0 to 3 bytes
    std::uint8_t commandByte = 0;         ///< as on the wire; 31 marks an extended command
    int command = 0;                      ///< the command number, 0 to 65535
    std::uint8_t responseCode = 0;        ///< ACK/BACK; bit 7 set is a communication error
    std::uint8_t deviceStatus = 0;        ///< ACK/BACK
    /// The counted bytes without the two extended-command bytes; for ACK and BACK they begin
    /// with the response code and the device status.
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> messageBytes;  ///< delimiter through check byte, as received

    /// Whether one of the two frames answers the other: STX and ACK in either order, same
    /// address type, physical layer, command number and address (bit 6 of the first byte
    /// ignored). False when either address is empty.
    bool isPairedWith(const HartMessage& other) const;
    /// The response code (first data byte) has bit 7 set.
    bool hasCommunicationError() const;
};

/// The log form: nine members, the enumerations by name, "command" the command byte and
/// "byteCount" the size of `data`. Generic 3 for an enumeration value without a name.
void to_json(nlohmann::json& json, const HartMessage& message);

}  // namespace tarvel::communication_server::hart_protocol
