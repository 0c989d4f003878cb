#pragma once
// "protocolData": a HART request or answer as the JSON-RPC API carries it.

#include <cstdint>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "communication/hart/HartMessage.h"
#include "communication/hart/HartProtocolEnums.h"

namespace tarvel::communication_server::hart_modem {

struct HartProtocolData {
    std::vector<std::uint8_t> address{0x00};  ///< "address": 1 or 5 bytes
    std::vector<std::uint8_t> expansion;      ///< "expansion": 0 to 3 bytes
    int command = 0;                          ///< "command": 0 to 65535
    std::vector<std::uint8_t> data;           ///< "data"
    /// "masterAddress": code of a MasterAddress; in a request it never reaches the frame.
    int masterAddress = static_cast<int>(
        hart_protocol::lowestValueWithCode(hart_protocol::masterAddressCodes, 0));
    /// "burstMode": code of a BurstMode; in a request it never reaches the frame.
    int burstMode = static_cast<int>(hart_protocol::lowestValueWithCode(hart_protocol::burstModeCodes, 0));

    /// True when the request can be framed; otherwise false with `out` = CommunicationServer 12.
    /// Neither throws nor logs.
    bool validate(std::error_code& out) const;
};

/// Reads "protocolData" from the defaults: every key optional, a present key of the wrong type
/// is nlohmann::json::type_error, a number that does not fit its target (int, or a byte in
/// either signed or unsigned form) nlohmann::json::out_of_range 406. Fractions are truncated,
/// booleans read as 0 and 1. No range beyond that is tested here (see validate).
void from_json(const nlohmann::json& json, HartProtocolData& protocolData);
/// Writes the six members; the byte arrays as unsigned integers.
void to_json(nlohmann::json& json, const HartProtocolData& protocolData);

/// A received answer as the API carries it: address, expansion and data as the parser holds
/// them (the first address byte without its master and burst bits, the data beginning with the
/// two status bytes), the command number, and the master and burst bits as their codes.
HartProtocolData protocolDataOf(const hart_protocol::HartMessage& answer);

}  // namespace tarvel::communication_server::hart_modem
