#pragma once
// "DDRepoManager": the errors of the device-description repository.

#include <system_error>

namespace tarvel::dd_repo_manager {

enum class DDRepoError : int {
    BASE64_PROCESSING_ERROR = 1,  ///< "Base64 processing error": file content that does not decode
    READ_ONLY_REPOSITORY = 2,     ///< "Attempt to write a read only repository"; this and every
                                  ///< larger value is INTERNAL
};

/// The one "DDRepoManager" category object.
const std::error_category& errorCategory();

std::error_code make_error_code(int value);
inline std::error_code make_error_code(DDRepoError e) { return make_error_code(static_cast<int>(e)); }

}  // namespace tarvel::dd_repo_manager

namespace std {
template <>
struct is_error_code_enum<tarvel::dd_repo_manager::DDRepoError> : true_type {};
}  // namespace std
