#pragma once
// The STX frame of a request, as the channel writes it to the line.

#include <cstdint>
#include <vector>

#include "communication/hart/HartProtocolData.h"

namespace tarvel::communication_server::hart_modem {

/// The whole frame: `preambles` x 0xFF, delimiter, address (bit 7 of its first byte set for a
/// primary master), expansion, command (31 and a byte count raised by 2 for commands of 256 and
/// more, the number following high byte first), byte count, data, check byte.
/// `request` must have passed validate; its own masterAddress and burstMode play no part: the
/// last three arguments come from the channel's settings. Generic 3 when `masterAddress` is not
/// in masterAddressCodes.
std::vector<std::uint8_t> buildRequestFrame(const HartProtocolData& request, int preambles, int masterAddress,
                                            int physicalLayerType);

}  // namespace tarvel::communication_server::hart_modem
