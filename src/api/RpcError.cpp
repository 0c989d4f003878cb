/*
 * Gives the RpcError codes their messages through one category object backed by a table.
 */
#include "api/RpcError.h"

#include "base/TableErrorCategory.h"

namespace tarvel::command_manager {
namespace {

// Each code paired with the message that its error reply carries.
constexpr zef_server::TableErrorCategory::Entry kMessages[] = {
    {-32700, "Parse error"},
    {-32600, "Invalid request"},
    {-32601, "Method not found"},
    {-32602, "Invalid params"},
    {-32603, "Internal error"},
};

class ErrorCategory final : public zef_server::TableErrorCategory {
public:
    // kNoInternalValues marks none of these codes as internal, so each is answered as it stands.
    ErrorCategory() : TableErrorCategory("RpcError", kMessages, kNoInternalValues) {}
};

}  // namespace

const std::error_category& errorCategory() {
    // A function-local static is built once, on the first call, even with threads, so every
    // RpcError code shares this one category object.
    static const ErrorCategory category;
    return category;
}

std::error_code make_error_code(int value) { return {value, errorCategory()}; }

}  // namespace tarvel::command_manager
