#pragma once
// Integers read from client JSON without the library's silent wrap-around.

#include <nlohmann/json.hpp>

namespace tarvel::helpers {

/// A JSON number as an integer from `min` to `max`. Fractions are cut toward zero and booleans
/// read as 0 and 1, as the library's own conversion does; a number outside the range is the
/// library's out_of_range 406 instead of the value the library would wrap it to (or the
/// undefined conversion of a double); any other type is the library's type_error 302.
long long readInteger(const nlohmann::json& value, long long min, long long max);

}  // namespace tarvel::helpers
