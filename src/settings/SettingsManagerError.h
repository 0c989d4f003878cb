#pragma once
// "SettingsManager": the errors of the settings store.

#include <system_error>

namespace tarvel::settings_manager {

enum class SettingsManagerError : int {
    JSON_PROCESSING_ERROR = 1,  ///< "Json processing error": bad JSON, bad section name, refused value
};

/// The one "SettingsManager" category object; none of its values is INTERNAL.
const std::error_category& errorCategory();

std::error_code make_error_code(int value);
inline std::error_code make_error_code(SettingsManagerError e) { return make_error_code(static_cast<int>(e)); }

}  // namespace tarvel::settings_manager

namespace std {
template <>
struct is_error_code_enum<tarvel::settings_manager::SettingsManagerError> : true_type {};
}  // namespace std
