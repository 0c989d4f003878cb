#pragma once
// The channel type table: the "channelType" text of requests and descriptions and its number.

#include <map>
#include <string>

namespace tarvel::communication_server {

/// The HART modem channel, the one type the channel manager can make.
constexpr int kHartModemChannel = 0;

/// "HartModem" -> 0; "HartIp" -> 1, a type with a name but no channel yet.
/// Read-only after static initialisation.
extern const std::map<std::string, int> channelTypeNames;

/// The type of an exact (case-sensitive) name; Generic error 3 for a name without a row.
int channelTypeByName(const std::string& name);
/// The first name, in name order, of `type`; Generic error 3 for a type without a row.
const std::string& channelTypeName(int type);

}  // namespace tarvel::communication_server
