#include "communication/hart/HartProtocolData.h"

#include <limits>
#include <string>

#include "communication/CommunicationServerError.h"

namespace tarvel::communication_server::hart_modem {
namespace {

using nlohmann::json;

[[noreturn]] void throwOutOfRange(const json& value) {
    throw json::out_of_range::create(406, "number out of range: " + value.dump(), &value);
}

// The library's own conversion truncates fractions and reads booleans as 0 and 1, which we keep;
// but it wraps integers silently and a double out of range is undefined behaviour. A wrapped
// number would put a command on the wire that the client never wrote, so refuse it.
long long readInteger(const json& value, long long min, long long max) {
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Compared before the conversion; NaN fails both tests.
        if (!(number > static_cast<double>(min) - 1.0 && number < static_cast<double>(max) + 1.0)) {
            throwOutOfRange(value);
        }
        return static_cast<long long>(number);
    }
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(max)) throwOutOfRange(value);
        return static_cast<long long>(number);
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < min || number > max) throwOutOfRange(value);
        return number;
    }
    return value.get<int>();  // booleans; any other type raises the library's type error
}

int readInt(const json& value) {
    return static_cast<int>(
        readInteger(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// A byte may be written in its signed form too: -1 is 0xFF.
std::vector<std::uint8_t> readBytes(const json& value) {
    if (!value.is_array()) {
        throw json::type_error::create(302, std::string("type must be array, but is ") + value.type_name(), &value);
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(value.size());
    for (const auto& element : value) {
        bytes.push_back(static_cast<std::uint8_t>(readInteger(element, -128, 255)));
    }
    return bytes;
}

}  // namespace

bool HartProtocolData::validate(std::error_code& out) const {
    const bool addressOk = (address.size() == 1 || address.size() == 5) && address.front() <= 0x3F;
    const bool commandOk = static_cast<unsigned>(command) <= 0xFFFF;
    const bool expansionOk = expansion.size() <= 3;
    // An extended command's byte count also counts its two command bytes.
    const bool dataOk = data.size() <= (command < 256 ? 255u : 253u);
    if (addressOk && commandOk && expansionOk && dataOk) return true;
    out = make_error_code(CommunicationServerError::INVALID_PARAMS);
    return false;
}

void from_json(const json& object, HartProtocolData& protocolData) {
    HartProtocolData read;  // a missing key takes the default, never the previous value
    if (!object.is_object()) {
        throw json::type_error::create(306, std::string("cannot use value() with ") + object.type_name(), &object);
    }
    const auto field = [&object](const char* key) -> const json* {
        const auto found = object.find(key);
        return found == object.end() ? nullptr : &*found;
    };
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

}  // namespace tarvel::communication_server::hart_modem
