#pragma once
// What a HART channel knows about a field device in burst mode on its line, learnt from the
// frames it receives: a burst frame (BACK) switches the mode on, a request that does not follow
// a burst frame switches it off, and a unique-address answer with its burst bit tells about
// the device that sent it. Used on the channel's event-loop thread only.

#include <cstdint>
#include <vector>

#include "communication/hart/HartMessage.h"

namespace tarvel::communication_server::hart_modem {

class BurstModeTracker {
public:
    /// Back to the start: mode OFF, no burst address, previous frame BACK. Logs "BURST MODE is:
    /// OFF" when the mode was ON.
    void reset();
    bool isMode(hart_protocol::BurstMode burstMode) const { return mode == burstMode; }
    /// Takes one received frame into account; logs "BURST MODE is: {}" when the mode changes.
    void update(const hart_protocol::HartMessage& message);

    /// The mode after `message`, given the frame type before it and the current mode; may set
    /// or empty `burstAddress`.
    static hart_protocol::BurstMode evaluate(const hart_protocol::HartMessage& message,
                                             hart_protocol::FrameType previousFrameType,
                                             hart_protocol::BurstMode currentMode,
                                             std::vector<std::uint8_t>& burstAddress);

private:
    hart_protocol::BurstMode mode = hart_protocol::BurstMode::OFF;
    /// The address of the device last seen in burst mode, as the parser holds it (the first byte
    /// without its master and burst bits).
    std::vector<std::uint8_t> burstAddress;
    hart_protocol::FrameType previousFrameType = hart_protocol::FrameType::BACK;
};

}  // namespace tarvel::communication_server::hart_modem
