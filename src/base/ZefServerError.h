#pragma once
// "ZefServer": the errors of start-up and of the server context.

#include <system_error>

namespace tarvel::zef_server {

enum class ZefServerError : int {
    INITIALIZATION_ERROR = 1,  ///< "Initialization error"
    INVALID_ARGUMENTS = 2,     ///< "Command line arguments are not valid"
    SERVER_NOT_READY = 3,      ///< "The server is not ready"
    LOG_INIT_ERROR = 4,        ///< "Log subsystem initialization error"
    SERVER_BUSY = 5,           ///< "The server is busy": no place for a command that may take long
};

/// The one "ZefServer" category object; none of its values is INTERNAL.
const std::error_category& errorCategory();

std::error_code make_error_code(int value);
inline std::error_code make_error_code(ZefServerError e) { return make_error_code(static_cast<int>(e)); }

}  // namespace tarvel::zef_server

namespace std {
template <>
struct is_error_code_enum<tarvel::zef_server::ZefServerError> : true_type {};
}  // namespace std
