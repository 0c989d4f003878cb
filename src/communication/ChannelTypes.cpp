/*
 * Fills the channel type table: two names, each mapped to its type number.
 */
#include "communication/ChannelTypes.h"

namespace tarvel::communication_server {

const zef_server::NameMap<int> channelTypeNames = {
    {"HartModem", kHartModemChannel},
    {"HartIp", 1},
};

}  // namespace tarvel::communication_server
