/*
 * Builds the channel resources and compares them: each subclass gives the base its fixed type
 * number, and each override of equals first compares type numbers, then casts the other resource
 * to its own class and compares the port name or number.
 */
#include "communication/ChannelResource.h"

namespace tarvel::communication_server {

bool ChannelResource::equals(const ChannelResource& other) const {
    return resourceType == other.getResourceType();
}

CommPortResource::CommPortResource(const std::string& portName)
    : ChannelResource(kCommPort), portName(portName) {}

std::shared_ptr<CommPortResource> CommPortResource::create(const std::string& portName) {
    return std::make_shared<CommPortResource>(portName);
}

bool CommPortResource::equals(const ChannelResource& other) const {
    // Comparing types first keeps the cast below from meeting a resource of the other type.
    if (other.getResourceType() != getResourceType()) return false;
    return portName == dynamic_cast<const CommPortResource&>(other).portName;
}

TcpPortResource::TcpPortResource(int portNumber) : ChannelResource(kTcpPort), portNumber(portNumber) {}

std::shared_ptr<TcpPortResource> TcpPortResource::create(int portNumber) {
    return std::make_shared<TcpPortResource>(portNumber);
}

bool TcpPortResource::equals(const ChannelResource& other) const {
    if (other.getResourceType() != getResourceType()) return false;
    return portNumber == dynamic_cast<const TcpPortResource&>(other).portNumber;
}

}  // namespace tarvel::communication_server
