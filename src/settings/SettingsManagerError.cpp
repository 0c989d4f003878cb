/*
 * Builds the "SettingsManager" error category from its message table and makes error codes from
 * values in it.
 */
#include "settings/SettingsManagerError.h"

#include "base/TableErrorCategory.h"

namespace tarvel::settings_manager {
namespace {

constexpr zef_server::TableErrorCategory::Entry kMessages[] = {
    {1, "Json processing error"},
};

class ErrorCategory final : public zef_server::TableErrorCategory {
public:
    ErrorCategory() : TableErrorCategory("SettingsManager", kMessages, kNoInternalValues) {}
};

}  // namespace

const std::error_category& errorCategory() {
    // A function-local static is built once, on the first call, and returned every time after.
    static const ErrorCategory category;
    return category;
}

std::error_code make_error_code(int value) { return {value, errorCategory()}; }

}  // namespace tarvel::settings_manager
