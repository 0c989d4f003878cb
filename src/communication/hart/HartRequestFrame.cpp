/*
 * Builds a HART master's STX request as bytes ready for the line: a run of 0xFF preambles, then
 * the delimiter, address, expansion, command and byte count, data and a check byte. The check
 * covers the delimiter through the data, never the preambles.
 */
#include "communication/hart/HartRequestFrame.h"

#include <algorithm>

namespace tarvel::communication_server::hart_modem {

namespace hp = hart_protocol;

std::vector<std::uint8_t> buildRequestFrame(const HartProtocolData& request, int preambles, int masterAddress,
                                            int physicalLayerType) {
    // The number is first looked up in masterAddressCodes, which refuses one it does not hold, and
    // only then compared with PRIMARY.
    const bool primary =
        hp::codeOf(hp::masterAddressCodes, static_cast<hp::MasterAddress>(masterAddress)) ==
        static_cast<int>(hp::MasterAddress::PRIMARY);
    const bool extended = request.command >= 256;

    // 5 address, 3 expansion and 4 command and count bytes at most around the data.
    const std::size_t preambleCount = std::max(preambles, 0);
    std::vector<std::uint8_t> frame;
    frame.reserve(preambleCount + 1 + 12 + request.data.size() + 1);
    frame.assign(preambleCount, 0xFF);
    // body is the delimiter's index, so the check loop below starts here and leaves the preambles
    // out of the XOR.
    const auto body = frame.size();

    std::uint8_t delimiter = static_cast<std::uint8_t>(hp::FrameType::STX);
    delimiter |= (physicalLayerType & 3) << 3;
    delimiter |= (request.expansion.size() << 5) & 0x60;
    if (request.address.size() == 5) delimiter |= 0x80;
    frame.push_back(delimiter);

    const auto address = frame.size();
    frame.insert(frame.end(), request.address.begin(), request.address.end());
    // This applies only when the address has at least one byte, because the primary bit goes on
    // its first byte.
    if (primary && frame.size() > address) frame[address] |= 0x80;
    frame.insert(frame.end(), request.expansion.begin(), request.expansion.end());

    if (extended) {
        frame.push_back(31);
        // The two command bytes count as data here, so 3 data bytes give a count of 5.
        frame.push_back(static_cast<std::uint8_t>(request.data.size() + 2));
        frame.push_back(static_cast<std::uint8_t>(request.command >> 8));
        frame.push_back(static_cast<std::uint8_t>(request.command));
    } else {
        frame.push_back(static_cast<std::uint8_t>(request.command));
        frame.push_back(static_cast<std::uint8_t>(request.data.size()));
    }
    frame.insert(frame.end(), request.data.begin(), request.data.end());

    std::uint8_t check = 0;
    // Example: a one-byte address 0x00 from a primary master becomes 0x80. With command 0 and no
    // data, the check is 0x02 ^ 0x80 ^ 0 ^ 0 = 0x82.
    for (auto i = body; i < frame.size(); ++i) check ^= frame[i];
    frame.push_back(check);
    return frame;
}

}  // namespace tarvel::communication_server::hart_modem
