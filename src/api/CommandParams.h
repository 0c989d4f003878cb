#pragma once
// Reading the params of the methods that read them: an object whose keys the method takes with
// the JSON library's checked access. Every error of the library becomes RpcError INVALID_PARAMS;
// other exceptions (a std::system_error of a record's own conversion) pass unchanged.

#include <string>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "api/RpcError.h"

namespace tarvel::command_manager {

[[noreturn]] inline void throwInvalidParams() {
    throw std::system_error(make_error_code(RpcErrorCode::INVALID_PARAMS));
}

/// Parses `params` and gives `read` the object; what `read` returns is the result.
template <typename Read>
auto readParams(const std::string& params, Read&& read) {
    try {
        const auto object = nlohmann::json::parse(params);
        if (!object.is_object()) throwInvalidParams();
        return std::forward<Read>(read)(object);
    } catch (const nlohmann::json::exception&) {
        throwInvalidParams();
    }
}

}  // namespace tarvel::command_manager
