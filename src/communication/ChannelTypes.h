#pragma once
// The channel type table: the "channelType" text of requests and descriptions and its number.
// Look-ups go through zef_server::nameToEnum and enumToName (Generic error 3 for a name or
// value without a row).

#include "base/EnumNames.h"

namespace tarvel::communication_server {

/// The HART modem channel, the one type the channel manager can make.
constexpr int kHartModemChannel = 0;

/// "HartModem" -> 0; "HartIp" -> 1, a type with a name but no channel yet.
/// Read-only after static initialisation.
extern const zef_server::NameMap<int> channelTypeNames;

}  // namespace tarvel::communication_server
