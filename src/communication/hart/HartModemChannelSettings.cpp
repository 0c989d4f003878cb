/*
 * Validates a HART modem channel's settings and converts them to and from JSON. validate checks
 * the serial settings first and only then the data-link numbers. from_json fills a default-built
 * object and overwrites only the keys that are present, so a partial object keeps the defaults for
 * the rest. to_json writes the same six keys that from_json reads.
 */
#include "communication/hart/HartModemChannelSettings.h"

#include "communication/CommunicationServerError.h"
#include "communication/hart/JsonFields.h"

namespace tarvel::communication_server::hart_modem {

using nlohmann::json;

namespace {

// True when findRow finds a row of `table` whose value, cast to int, equals `value`; an int that
// no row carries fails the check.
template <typename E, std::size_t N>
bool holdsCode(const hart_protocol::EnumCode<E> (&table)[N], int value) {
    const auto* row = hart_protocol::findRow(table, [value](const auto& r) { return static_cast<int>(r.value) == value; });
    return row != nullptr;
}

}  // namespace

bool HartModemChannelSettings::validate(std::error_code& out) const {
    // A failing serial check returns at once, leaving `out` as that call wrote it.
    if (!serialPortSettings.validate(out)) return false;
    // Both ends of each range are allowed, so 3 and 9 preambles pass and 2 fails; maxDribbleBytes
    // has a lower bound only.
    const bool valid = holdsCode(hart_protocol::masterAddressCodes, masterAddress) &&
                       holdsCode(hart_protocol::physicalLayerTypeCodes, physicalLayerType) && preambles >= 3 &&
                       preambles <= 9 && retries >= 0 && retries <= 3 && maxDribbleBytes >= 0;
    if (valid) return true;
    // `out` is written only on failure; a valid object leaves it untouched.
    out = make_error_code(CommunicationServerError::INVALID_PARAMS);
    return false;
}

bool operator==(const HartModemChannelSettings& a, const HartModemChannelSettings& b) {
    return a.serialPortSettings == b.serialPortSettings && a.masterAddress == b.masterAddress &&
           a.preambles == b.preambles && a.retries == b.retries && a.physicalLayerType == b.physicalLayerType &&
           a.maxDribbleBytes == b.maxDribbleBytes;
}

void to_json(json& object, const HartModemChannelSettings& settings) {
    object = json{
        {"serialPortSettings", settings.serialPortSettings},
        {"masterAddress", settings.masterAddress},
        {"preambles", settings.preambles},
        {"retries", settings.retries},
        {"physicalLayerType", settings.physicalLayerType},
        {"maxDribbleBytes", settings.maxDribbleBytes},
    };
}

void from_json(const json& object, HartModemChannelSettings& settings) {
    HartModemChannelSettings read;  // a missing key takes the default, never the previous value
    // Checked before any key is read.
    requireObject(object);
    const auto field = [&object](const char* key) { return findField(object, key); };
    if (const auto* value = field("serialPortSettings")) value->get_to(read.serialPortSettings);
    if (const auto* value = field("masterAddress")) read.masterAddress = readInt(*value);
    if (const auto* value = field("preambles")) read.preambles = readInt(*value);
    if (const auto* value = field("retries")) read.retries = readInt(*value);
    if (const auto* value = field("physicalLayerType")) read.physicalLayerType = readInt(*value);
    if (const auto* value = field("maxDribbleBytes")) read.maxDribbleBytes = readInt(*value);
    // `settings` is assigned only after every read has succeeded, so a read that throws leaves the
    // target unchanged.
    settings = std::move(read);
}

}  // namespace tarvel::communication_server::hart_modem
