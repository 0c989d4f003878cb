#include "communication/ChannelTypes.h"

#include "server/GenericError.h"

namespace tarvel::communication_server {

using generic_error::GenericError;

const std::map<std::string, int> channelTypeNames = {
    {"HartModem", kHartModemChannel},
    {"HartIp", 1},
};

int channelTypeByName(const std::string& name) {
    const auto row = channelTypeNames.find(name);
    if (row == channelTypeNames.end()) throw std::system_error(GenericError::TYPE_CONVERSION_ERROR);
    return row->second;
}

const std::string& channelTypeName(int type) {
    for (const auto& [name, value] : channelTypeNames) {
        if (value == type) return name;
    }
    throw std::system_error(GenericError::TYPE_CONVERSION_ERROR);
}

}  // namespace tarvel::communication_server
