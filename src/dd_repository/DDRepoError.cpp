/*
 * Builds the "DDRepoManager" error category from a two-entry message table and makes error codes
 * in it.
 */
#include "dd_repository/DDRepoError.h"

#include "base/TableErrorCategory.h"

namespace tarvel::dd_repo_manager {
namespace {

constexpr zef_server::TableErrorCategory::Entry kMessages[] = {
    {1, "Base64 processing error"},
    {2, "Attempt to write a read only repository"},
};

class ErrorCategory final : public zef_server::TableErrorCategory {
public:
    ErrorCategory() : TableErrorCategory("DDRepoManager", kMessages, 1) {}
};

}  // namespace

const std::error_category& errorCategory() {
    // One object, built on first use: error codes compare categories by identity, so all codes
    // must share this one.
    static const ErrorCategory category;
    return category;
}

std::error_code make_error_code(int value) { return {value, errorCategory()}; }

}  // namespace tarvel::dd_repo_manager
