/*
 * Defines "errorClass" as a function-local static, so every call returns the same object, and
 * categories compare by that object's identity.
 */
#include "base/ErrorClass.h"

#include <string>

namespace tarvel::error_class {
namespace {

class ErrorClassCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "errorClass"; }
    std::string message(int value) const override {
        return value == 0 ? "INTERNAL" : "(unrecognized error class)";
    }
};

}  // namespace

const std::error_category& errorCategory() {
    static const ErrorClassCategory category;
    return category;
}

std::error_condition make_error_condition(int value) { return {value, errorCategory()}; }

}  // namespace tarvel::error_class
