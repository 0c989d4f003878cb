#pragma once
// "Generic": the errors every subsystem shares (files, enumeration names, table walks).

#include <system_error>

namespace tarvel::generic_error {

enum class GenericError : int {
    FILE_NOT_FOUND = 1,         ///< "File not found"
    ACCESS_ERROR = 2,           ///< "Access error"
    TYPE_CONVERSION_ERROR = 3,  ///< "Type conversion error": a name or value outside its table
    ENUM_ITERATION_ERROR = 4,   ///< "Enum iteration error"; this and every larger value is INTERNAL
};

/// The one "Generic" category object.
const std::error_category& errorCategory();

std::error_code make_error_code(int value);
inline std::error_code make_error_code(GenericError e) { return make_error_code(static_cast<int>(e)); }

/// Throws Generic FILE_NOT_FOUND for the generic ENOENT, ACCESS_ERROR for any other code.
[[noreturn]] void throwFileError(const std::error_code& code);

}  // namespace tarvel::generic_error

namespace std {
template <>
struct is_error_code_enum<tarvel::generic_error::GenericError> : true_type {};
}  // namespace std
