// The channel types this executable can make. The HART modem channel (type 0, "HartModem")
// adds its row here when its channel class lands; until then no channel can be added, and a
// stored channel is logged as a restore error at start.

#include "communication/ChannelManager.h"

namespace tarvel::communication_server {

const ChannelManager::ChannelFactories ChannelManager::channelFactories = {};

}  // namespace tarvel::communication_server
