// The JSON-RPC code of an error: each component category has a band of server-error codes,
// so that the code names both the category and the value.

#include <fmt/format.h>

#include "api/CommandManager.h"
#include "base/ErrorClass.h"
#include "base/GenericError.h"
#include "base/ZefServerError.h"
#include "communication/CommunicationServerError.h"
#include "dd_repository/DDRepoError.h"
#include "settings/SettingsManagerError.h"

namespace tarvel::command_manager {
namespace {

struct Band {
    const std::error_category& (*category)();
    int start;
    int end;  ///< the last code of the band, which is also the first of the next
};

// Tried in this order; a category is recognised by its object.
constexpr Band kBands[] = {
    {&settings_manager::errorCategory, -32000, -32010},
    {&dd_repo_manager::errorCategory, -32010, -32020},
    {&zef_server::errorCategory, -32020, -32030},
    {&generic_error::errorCategory, -32030, -32050},
    {&communication_server::errorCategory, -32050, -32075},
};

RpcErrorInfo internalError() {
    const auto code = make_error_code(RpcErrorCode::INTERNAL_ERROR);
    return {code.value(), code.message()};
}

}  // namespace

RpcErrorInfo CommandManager::toRpcError(const std::system_error& error) {
    const auto& category = error.code().category();
    for (const auto& band : kBands) {
        if (category == band.category()) return mapToBand(error, band.start, band.end);
    }
    if (category == errorCategory()) return {error.code().value(), error.code().message()};
    return internalError();
}

RpcErrorInfo CommandManager::mapToBand(const std::system_error& error, int start, int end) {
    const auto code = error.code();
    // The code's category decides, or "errorClass" itself for its own code.
    if (code == error_class::make_error_condition(error_class::ErrorClass::INTERNAL)) return internalError();
    // Values start at 1: a lower one would land above the band start, or in the band before.
    if (code.value() < 1) return internalError();
    const long long mapped = static_cast<long long>(start) - code.value() + 1;
    if (mapped < end) return internalError();
    // The category's message rather than what(): no text added to an error reaches the client.
    return {static_cast<int>(mapped), fmt::format("{}, {}", code.category().name(), code.message())};
}

}  // namespace tarvel::command_manager
