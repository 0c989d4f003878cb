#include "communication/hart/JsonFields.h"

#include <cstdint>
#include <limits>

namespace tarvel::communication_server::hart_modem {
namespace {

using nlohmann::json;

[[noreturn]] void throwOutOfRange(const json& value) {
    throw json::out_of_range::create(406, "number out of range: " + value.dump(), &value);
}

}  // namespace

const json& requireObject(const json& value) {
    if (!value.is_object()) {
        throw json::type_error::create(306, std::string("cannot use value() with ") + value.type_name(), &value);
    }
    return value;
}

const json* findField(const json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// The library wraps integers silently and a double out of range is undefined behaviour there;
// a wrapped number would hand on a value the client never wrote, so refuse it.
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
    return static_cast<int>(readInteger(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::string readString(const json& value) { return value.get<std::string>(); }

}  // namespace tarvel::communication_server::hart_modem
