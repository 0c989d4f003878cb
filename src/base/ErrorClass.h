#pragma once
// "errorClass": the condition category whose one condition, INTERNAL, marks the error codes
// that the JSON-RPC layer reports as its own internal error.

#include <system_error>

namespace tarvel::error_class {

enum class ErrorClass : int { INTERNAL = 0 };

/// The one "errorClass" category object; categories compare by identity.
const std::error_category& errorCategory();

/// The condition of `value` in "errorClass"; compare a code with make_error_condition(0).
std::error_condition make_error_condition(int value);
inline std::error_condition make_error_condition(ErrorClass e) {
    return make_error_condition(static_cast<int>(e));
}

}  // namespace tarvel::error_class

namespace std {
template <>
struct is_error_condition_enum<tarvel::error_class::ErrorClass> : true_type {};
}  // namespace std
