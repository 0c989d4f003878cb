#include "helpers/JsonNumbers.h"

#include <cstdint>

namespace tarvel::helpers {
namespace {

using nlohmann::json;

[[noreturn]] void throwOutOfRange(const json& value) {
    throw json::out_of_range::create(406, "number out of range: " + value.dump(), &value);
}

}  // namespace

// A wrapped number would hand on a value the client never wrote, so it is refused.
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
        if (max < 0 || number > static_cast<std::uint64_t>(max)) throwOutOfRange(value);
        return static_cast<long long>(number);
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < min || number > max) throwOutOfRange(value);
        return number;
    }
    return value.get<int>();  // booleans; any other type raises the library's type error
}

}  // namespace tarvel::helpers
