#include "base/GenericError.h"

#include <cerrno>

#include "base/TableErrorCategory.h"

namespace tarvel::generic_error {
namespace {

constexpr zef_server::TableErrorCategory::Entry kMessages[] = {
    {1, "File not found"},
    {2, "Access error"},
    {3, "Type conversion error"},
    {4, "Enum iteration error"},
    {5, "No space left on device"},
    {6, "File too large"},
};

class ErrorCategory final : public zef_server::TableErrorCategory {
public:
    ErrorCategory() : TableErrorCategory("Generic", kMessages, 3, {5, 6}) {}
};

}  // namespace

const std::error_category& errorCategory() {
    static const ErrorCategory category;
    return category;
}

std::error_code make_error_code(int value) { return {value, errorCategory()}; }

void throwFileError(const std::error_code& code) {
    // The platform layer gives these as generic codes on either system; another category's
    // number of the same value may mean something else (Windows' 28 is "out of paper").
    if (code.category() == std::generic_category()) {
        switch (code.value()) {
            case ENOENT: throw std::system_error(make_error_code(GenericError::FILE_NOT_FOUND));
            case ENOSPC: throw std::system_error(make_error_code(GenericError::DISK_FULL));
            case EFBIG: throw std::system_error(make_error_code(GenericError::FILE_TOO_LARGE));
            default: break;
        }
    }
    throw std::system_error(make_error_code(GenericError::ACCESS_ERROR));
}

}  // namespace tarvel::generic_error
