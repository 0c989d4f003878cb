// The factory table of communication_tests: the tests' channel type stands in for the HART
// modem channel as type 0; type 1 keeps no row.

#include "TestChannel.h"
#include "communication/ChannelManager.h"
#include "communication/ChannelTypes.h"

namespace tarvel::communication_server {

const ChannelManager::ChannelFactories ChannelManager::channelFactories = {
    {kHartModemChannel, {&test::TestChannel::create, &test::AddTestChannelTask::create}},
};

}  // namespace tarvel::communication_server
