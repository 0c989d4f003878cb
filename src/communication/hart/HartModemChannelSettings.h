#pragma once
// "channelInfo" of a "HartModem" channel: the serial line plus the HART data-link parameters.
// A plain value: copied into the channel's tasks and from there into the channel.

#include <system_error>

#include <nlohmann/json.hpp>

#include "communication/hart/HartProtocolEnums.h"
#include "communication/hart/SerialPortSettings.h"

namespace tarvel::communication_server::hart_modem {

struct HartModemChannelSettings {
    comm_port::SerialPortSettings serialPortSettings;
    /// Code of the MasterAddress the system acts as; the one whose code is 0 unless given.
    int masterAddress = static_cast<int>(hart_protocol::lowestValueWithCode(hart_protocol::masterAddressCodes, 0));
    int preambles = 5;  ///< 0xFF bytes in front of each request frame
    int retries = 3;    ///< repeats of a request that got no valid answer
    /// Code of the PhysicalLayerType in each request's delimiter; the one whose code is 0 unless given.
    int physicalLayerType =
        static_cast<int>(hart_protocol::lowestValueWithCode(hart_protocol::physicalLayerTypeCodes, 0));
    int maxDribbleBytes = 5;  ///< handed to the frame parser

    /// True when a channel may use these settings: the serial settings first, then master address
    /// and physical-layer type among their codes, 3 to 9 preambles, 0 to 3 retries, no negative
    /// dribble count. Otherwise false with `out` = CommunicationServer 12. Neither throws nor logs.
    bool validate(std::error_code& out) const;
};

bool operator==(const HartModemChannelSettings& a, const HartModemChannelSettings& b);
inline bool operator!=(const HartModemChannelSettings& a, const HartModemChannelSettings& b) { return !(a == b); }

/// Writes "channelInfo": "serialPortSettings" and the five numbers as JSON integers.
void to_json(nlohmann::json& json, const HartModemChannelSettings& settings);
/// Reads "channelInfo" as comm_port::from_json reads the serial settings: every key optional,
/// the built-in default for a missing one, the JSON library's exceptions for a wrong type.
void from_json(const nlohmann::json& json, HartModemChannelSettings& settings);

}  // namespace tarvel::communication_server::hart_modem
