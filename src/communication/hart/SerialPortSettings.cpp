/*
 * Validates, compares and converts the serial-line settings record to and from JSON, and maps a
 * flow control to the port's own mode. from_json checks only JSON types and integer range; whether
 * the texts name table entries is left to validate.
 */
#include "communication/hart/SerialPortSettings.h"

#include "communication/CommunicationServerError.h"
#include "communication/hart/JsonFields.h"
#include "helpers/TextChecks.h"

namespace tarvel::communication_server::comm_port {

using nlohmann::json;

PortFlowControl portFlowControlOf(FlowControl flowControl) {
    // RTS_CTS maps to the port's NONE, because the program, not the port, keys RTS around each
    // write.
    const auto* row = hart_protocol::findRow(
        portFlowControl, [flowControl](const auto& r) { return r.flowControl == flowControl; });
    if (row == nullptr) hart_protocol::throwTypeConversionError();
    return row->mode;
}

bool SerialPortSettings::validate(std::error_code& out) const {
    try {
        // The name is checked trimmed but kept as given, and each of the three texts must name an
        // entry of its table.
        const bool valid = !helpers::trim(name).empty() && holds(baudRates, baudRate) && holds(byteSizes, byteSize) &&
                           hart_protocol::findValueOfName(stopBitsNames, stopBits) &&
                           hart_protocol::findValueOfName(parityNames, parity) &&
                           hart_protocol::findValueOfName(flowControlNames, flowControl);
        if (valid) return true;
    } catch (...) {  // nothing here should throw; a failure is still only "invalid"
    }
    // This is reached both for settings that fail a check and for anything thrown while checking.
    out = make_error_code(CommunicationServerError::INVALID_PARAMS);
    return false;
}

bool operator==(const SerialPortSettings& a, const SerialPortSettings& b) {
    return a.name == b.name && a.baudRate == b.baudRate && a.byteSize == b.byteSize && a.stopBits == b.stopBits &&
           a.parity == b.parity && a.flowControl == b.flowControl;
}

void to_json(json& object, const SerialPortSettings& settings) {
    object = json{
        {"name", settings.name},
        {"baudRate", settings.baudRate},
        {"byteSize", settings.byteSize},
        {"stopBits", settings.stopBits},
        {"parity", settings.parity},
        {"flowControl", settings.flowControl},
    };
}

void from_json(const json& object, SerialPortSettings& settings) {
    using hart_modem::readInt;
    using hart_modem::readString;
    SerialPortSettings read;  // a missing key takes the default, never the previous value
    // A non-object fails here with type_error 306, before any field is read.
    hart_modem::requireObject(object);
    const auto field = [&object](const char* key) { return hart_modem::findField(object, key); };
    if (const auto* value = field("name")) read.name = readString(*value);
    if (const auto* value = field("baudRate")) read.baudRate = readInt(*value);
    if (const auto* value = field("byteSize")) read.byteSize = readInt(*value);
    if (const auto* value = field("stopBits")) read.stopBits = readString(*value);
    if (const auto* value = field("parity")) read.parity = readString(*value);
    if (const auto* value = field("flowControl")) read.flowControl = readString(*value);
    // The result is assigned only after every field is read, so a throw part way through leaves
    // settings as it was.
    settings = std::move(read);
}

}  // namespace tarvel::communication_server::comm_port
