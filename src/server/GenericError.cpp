/*
 * Defines the single "Generic" error category from a table of messages, and maps filesystem error
 * codes onto it.
 */
#include "server/GenericError.h"

#include <cerrno>

#include "server/TableErrorCategory.h"

namespace tarvel::generic_error {
namespace {

constexpr zef_server::TableErrorCategory::Entry kMessages[] = {
    {1, "File not found"},
    {2, "Access error"},
    {3, "Type conversion error"},
    {4, "Enum iteration error"},
};

class ErrorCategory final : public zef_server::TableErrorCategory {
public:
    ErrorCategory() : TableErrorCategory("Generic", kMessages, 3) {}
};

}  // namespace

const std::error_category& errorCategory() {
    // Built once, on the first call; every call returns this same object, so its codes compare
    // equal by category.
    static const ErrorCategory category;
    return category;
}

std::error_code make_error_code(int value) { return {value, errorCategory()}; }

void throwFileError(const std::error_code& code) {
    // Only ENOENT in the generic category maps to FILE_NOT_FOUND; the same number in another
    // category, and every other code, gives ACCESS_ERROR.
    if (code.category() == std::generic_category() && code.value() == ENOENT) {
        throw std::system_error(make_error_code(GenericError::FILE_NOT_FOUND));
    }
    throw std::system_error(make_error_code(GenericError::ACCESS_ERROR));
}

}  // namespace tarvel::generic_error
