/*
 * Holds what every channel has in common: its loop, its type, and the resource clash check the
 * manager runs before listing a new channel.
 */
#include "communication/ChannelBase.h"

#include "base/ZefServerError.h"

namespace tarvel::communication_server {

ChannelBase::ChannelBase(int channelType, const Resources& resources, const std::string& name)
    : AsioServer(name), resources(resources), channelType(channelType) {}

// A derived destructor has already stopped the loop, and a second stop does nothing.
ChannelBase::~ChannelBase() { stop(); }

void ChannelBase::stopSends() {}

std::error_code ChannelBase::sendsStoppedError() {
    return zef_server::make_error_code(zef_server::ZefServerError::SERVER_NOT_READY);
}

bool ChannelBase::conflictsWith(const ChannelBase& other) const {
    for (const auto& theirs : other.resources) {
        for (const auto& ours : resources) {
            // Every pair of resources is compared, and the first equal pair ends the search.
            if (theirs->equals(*ours)) return true;
        }
    }
    return false;
}

}  // namespace tarvel::communication_server
