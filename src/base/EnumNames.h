#pragma once
// Conversions between an enumeration and its names in the configuration, through an ordered
// map from name to value. A name or value outside the map is Generic TYPE_CONVERSION_ERROR.

#include <map>
#include <string>
#include <system_error>

#include "base/GenericError.h"

namespace tarvel::zef_server {

template <typename Enum>
using NameMap = std::map<std::string, Enum>;

[[noreturn]] inline void throwTypeConversionError() {
    throw std::system_error(generic_error::make_error_code(generic_error::GenericError::TYPE_CONVERSION_ERROR));
}

/// The value of an exact, case-sensitive name.
template <typename Enum>
Enum nameToEnum(const NameMap<Enum>& names, const std::string& name) {
    const auto found = names.find(name);
    if (found == names.end()) throwTypeConversionError();
    return found->second;
}

/// The first name, in ascending order of the names, that stands for the value.
template <typename Enum>
std::string enumToName(const NameMap<Enum>& names, Enum value) {
    for (const auto& [name, named] : names) {
        if (named == value) return name;
    }
    throwTypeConversionError();
}

}  // namespace tarvel::zef_server
