#pragma once
// "RpcError": the JSON-RPC 2.0 error codes that the dispatcher and the commands raise
// themselves. None of its values is INTERNAL: each code goes to the client as it is.

#include <string>
#include <system_error>

namespace tarvel::command_manager {

enum class RpcErrorCode : int {
    PARSE_ERROR = -32700,       ///< "Parse error": the text is not one JSON value
    INVALID_REQUEST = -32600,   ///< "Invalid request": not a request object of the four members
    METHOD_NOT_FOUND = -32601,  ///< "Method not found"
    INVALID_PARAMS = -32602,    ///< "Invalid params"
    INTERNAL_ERROR = -32603,    ///< "Internal error"
};

/// The one "RpcError" category object.
const std::error_category& errorCategory();

std::error_code make_error_code(int value);
inline std::error_code make_error_code(RpcErrorCode e) { return make_error_code(static_cast<int>(e)); }

/// The "code" and "message" of a JSON-RPC error object.
struct RpcErrorInfo {
    int code;
    std::string message;
};

}  // namespace tarvel::command_manager

namespace std {
template <>
struct is_error_code_enum<tarvel::command_manager::RpcErrorCode> : true_type {};
}  // namespace std
