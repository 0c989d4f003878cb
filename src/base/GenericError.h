#pragma once
// "Generic": the errors every subsystem shares (files, enumeration names, table walks). A full
// disk and a file past its size limit have codes of their own (5, 6) rather than "Access error",
// so that the reply tells the user what to do; they are ordinary codes although they come after
// the internal one (4).

#include <system_error>

namespace tarvel::generic_error {

enum class GenericError : int {
    FILE_NOT_FOUND = 1,         ///< "File not found"
    ACCESS_ERROR = 2,           ///< "Access error"
    TYPE_CONVERSION_ERROR = 3,  ///< "Type conversion error": a name or value outside its table
    ENUM_ITERATION_ERROR = 4,   ///< "Enum iteration error"; INTERNAL, as is every value above 6
    DISK_FULL = 5,              ///< "No space left on device": a full disk, whose remedy is the user's
    FILE_TOO_LARGE = 6,         ///< "File too large": past the size the system lets a file grow to
};

/// The one "Generic" category object.
const std::error_category& errorCategory();

std::error_code make_error_code(int value);
inline std::error_code make_error_code(GenericError e) { return make_error_code(static_cast<int>(e)); }

/// Throws Generic FILE_NOT_FOUND for the generic ENOENT, DISK_FULL for the generic ENOSPC,
/// FILE_TOO_LARGE for the generic EFBIG, ACCESS_ERROR for any other code.
[[noreturn]] void throwFileError(const std::error_code& code);

}  // namespace tarvel::generic_error

namespace std {
template <>
struct is_error_code_enum<tarvel::generic_error::GenericError> : true_type {};
}  // namespace std
