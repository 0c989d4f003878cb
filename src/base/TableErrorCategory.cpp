/*
 * Finds messages by a linear scan of the table; equivalent marks a value INTERNAL by where it lies
 * relative to lastOrdinary and the later band.
 */
#include "base/TableErrorCategory.h"

#include "base/ErrorClass.h"

namespace tarvel::zef_server {

std::string TableErrorCategory::message(int value) const {
    for (std::size_t i = 0; i < count; ++i) {
        if (entries[i].value == value) return entries[i].message;
    }
    return "Unrecognized error";
}

bool TableErrorCategory::equivalent(int value, const std::error_condition& condition) const noexcept {
    if (lastOrdinary == kNoInternalValues || value <= lastOrdinary) return false;
    // For Generic (last ordinary 3, band 5 to 6), values 4 and 7 are INTERNAL and 5 is not.
    if (value >= laterOrdinary.first && value <= laterOrdinary.last) return false;
    return condition == error_class::make_error_condition(error_class::ErrorClass::INTERNAL);
}

}  // namespace tarvel::zef_server
