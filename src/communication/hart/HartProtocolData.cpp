/*
 * Converts the API's "protocolData" between JSON and HartProtocolData, checks whether a request
 * can be framed, and builds the API form of a parsed answer. from_json reads into a fresh default
 * object and assigns it only after every present key has been read, so a throwing read leaves the
 * target unchanged.
 */
#include "communication/hart/HartProtocolData.h"

#include <string>

#include "communication/CommunicationServerError.h"
#include "communication/hart/JsonFields.h"

namespace tarvel::communication_server::hart_modem {
namespace {

using nlohmann::json;

// A byte may be written in its signed form too: -1 is 0xFF.
std::vector<std::uint8_t> readBytes(const json& value) {
    if (!value.is_array()) {
        throw json::type_error::create(302, std::string("type must be array, but is ") + value.type_name(), &value);
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(value.size());
    for (const auto& element : value) {
        // readInteger rejects values outside -128 to 255. The cast wraps the negative ones, so
        // -128 becomes 0x80 and -1 becomes 0xFF.
        bytes.push_back(static_cast<std::uint8_t>(readInteger(element, -128, 255)));
    }
    return bytes;
}

}  // namespace

bool HartProtocolData::validate(std::error_code& out) const {
    // The size test runs first, so front() is reached only on a non-empty address. Bits 7 and 6 of
    // the first byte are excluded because they carry the master and burst bits.
    const bool addressOk = (address.size() == 1 || address.size() == 5) && address.front() <= 0x3F;
    // Casting to unsigned turns a negative command into a very large value, so one comparison
    // rejects both negative numbers and numbers above 65535.
    const bool commandOk = static_cast<unsigned>(command) <= 0xFFFF;
    const bool expansionOk = expansion.size() <= 3;
    // An extended command's byte count also counts its two command bytes.
    const bool dataOk = data.size() <= (command < 256 ? 255u : 253u);
    if (addressOk && commandOk && expansionOk && dataOk) return true;
    // out is written only on failure; a valid request leaves it as it was.
    out = make_error_code(CommunicationServerError::INVALID_PARAMS);
    return false;
}

void from_json(const json& object, HartProtocolData& protocolData) {
    HartProtocolData read;  // a missing key takes the default, never the previous value
    requireObject(object);
    const auto field = [&object](const char* key) { return findField(object, key); };
    if (const auto* value = field("expansion")) read.expansion = readBytes(*value);
    if (const auto* value = field("address")) read.address = readBytes(*value);
    if (const auto* value = field("command")) read.command = readInt(*value);
    if (const auto* value = field("data")) read.data = readBytes(*value);
    if (const auto* value = field("masterAddress")) read.masterAddress = readInt(*value);
    if (const auto* value = field("burstMode")) read.burstMode = readInt(*value);
    protocolData = std::move(read);
}

void to_json(json& object, const HartProtocolData& protocolData) {
    object = json{
        {"expansion", protocolData.expansion},
        {"address", protocolData.address},
        {"command", protocolData.command},
        {"data", protocolData.data},
        {"masterAddress", protocolData.masterAddress},
        {"burstMode", protocolData.burstMode},
    };
}

HartProtocolData protocolDataOf(const hart_protocol::HartMessage& answer) {
    HartProtocolData data;
    data.address = answer.address;
    data.expansion = answer.expansion;
    data.command = answer.command;
    data.data = answer.data;
    data.masterAddress = hart_protocol::codeOf(hart_protocol::masterAddressCodes, answer.masterAddress);
    data.burstMode = hart_protocol::codeOf(hart_protocol::burstModeCodes, answer.burstMode);
    return data;
}

}  // namespace tarvel::communication_server::hart_modem
