// The channel types of an executable that drives HART modems: type 0, "HartModem". The table is
// defined once per executable, so this file is an object library of its own that the server
// and the HART channel's tests link; other tests define a table with their own channel type.

#include "communication/ChannelManager.h"
#include "communication/ChannelTypes.h"
#include "communication/hart/HartChannelTasks.h"
#include "communication/hart/HartModemChannel.h"

namespace tarvel::communication_server {

const ChannelManager::ChannelFactories ChannelManager::channelFactories = {
    {kHartModemChannel, {&hart_modem::HartModemChannel::create, &hart_modem::AddHartModemChannelTask::create}},
};

}  // namespace tarvel::communication_server
