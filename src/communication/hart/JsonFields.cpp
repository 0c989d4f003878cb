/*
 * Small helpers that the records' from_json functions share to read optional keys, failing with
 * the JSON library's own errors.
 */
#include "communication/hart/JsonFields.h"

#include <limits>

namespace tarvel::communication_server::hart_modem {

using nlohmann::json;

const json& requireObject(const json& value) {
    if (!value.is_object()) {
        // This uses the same id and text as the library's value(), so a non-object gives callers
        // one familiar error.
        throw json::type_error::create(306, std::string("cannot use value() with ") + value.type_name(), &value);
    }
    return value;
}

const json* findField(const json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

int readInt(const json& value) {
    return static_cast<int>(readInteger(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::string readString(const json& value) { return value.get<std::string>(); }

}  // namespace tarvel::communication_server::hart_modem
