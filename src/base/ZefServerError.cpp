/*
 * Backs the ZefServer error codes with one shared category whose messages come from kMessages.
 */
#include "base/ZefServerError.h"

#include "base/TableErrorCategory.h"

namespace tarvel::zef_server {
namespace {

constexpr TableErrorCategory::Entry kMessages[] = {
    {1, "Initialization error"},
    {2, "Command line arguments are not valid"},
    {3, "The server is not ready"},
    {4, "Log subsystem initialization error"},
    {5, "The server is busy"},
};

class ErrorCategory final : public TableErrorCategory {
public:
    ErrorCategory() : TableErrorCategory("ZefServer", kMessages, kNoInternalValues) {}
};

}  // namespace

const std::error_category& errorCategory() {
    // This is a function-local static, so it is built once, on first use. error_code equality
    // compares category addresses, so a second instance would make equal codes differ.
    static const ErrorCategory category;
    return category;
}

std::error_code make_error_code(int value) { return {value, errorCategory()}; }

}  // namespace tarvel::zef_server
