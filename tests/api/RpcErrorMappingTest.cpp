/*
 * Checks how CommandManager turns a std::system_error into a JSON-RPC code and message. Each error
 * category owns a band of codes, and a category value v is mapped to start - v + 1 as long as the
 * result stays within the band's end. Anything else becomes -32603 "Internal error". This includes
 * categories without a band, values past the end, values below 1 and the INTERNAL values. The RPC
 * category's own codes pass through unchanged.
 */
#include <gtest/gtest.h>

#include <climits>
#include <future>
#include <string>
#include <system_error>

#include "api/CommandManager.h"
#include "api/RpcError.h"
#include "base/ErrorClass.h"
#include "base/GenericError.h"
#include "base/ZefServerError.h"
#include "communication/CommunicationServerError.h"
#include "dd_repository/DDRepoError.h"
#include "settings/SettingsManagerError.h"

namespace {

namespace cm = tarvel::command_manager;
namespace settings = tarvel::settings_manager;
namespace dd = tarvel::dd_repo_manager;
namespace zef = tarvel::zef_server;
namespace generic = tarvel::generic_error;
namespace comm = tarvel::communication_server;

// One row of the band table: an error code and the RPC code and message it must map to.
struct BandCase {
    std::error_code code;
    int rpcCode;
    const char* message;
};

const char* const kInternal = "Internal error";

TEST(RpcErrorMapping, BandTable) {
    // Settings start at -32000, so value 11 gives -32000 - 11 + 1 = -32010, the band's last code,
    // and 12 would give -32011, which is refused. Generic values 4 and 7 fall back to internal
    // even though 5 and 6 lie between them, so being inside a band alone does not decide the
    // mapping.
    const BandCase cases[] = {
        {settings::make_error_code(1), -32000, "SettingsManager, Json processing error"},
        {settings::make_error_code(11), -32010, "SettingsManager, Unrecognized error"},  // the band's end
        {settings::make_error_code(12), -32603, kInternal},                              // past it
        {dd::make_error_code(1), -32010, "DDRepoManager, Base64 processing error"},
        {dd::make_error_code(2), -32603, kInternal},  // INTERNAL
        {zef::make_error_code(1), -32020, "ZefServer, Initialization error"},
        {zef::make_error_code(2), -32021, "ZefServer, Command line arguments are not valid"},
        {zef::make_error_code(3), -32022, "ZefServer, The server is not ready"},
        {zef::make_error_code(4), -32023, "ZefServer, Log subsystem initialization error"},
        {zef::make_error_code(5), -32024, "ZefServer, The server is busy"},
        {zef::make_error_code(11), -32030, "ZefServer, Unrecognized error"},
        {zef::make_error_code(12), -32603, kInternal},
        {generic::make_error_code(1), -32030, "Generic, File not found"},
        {generic::make_error_code(2), -32031, "Generic, Access error"},
        {generic::make_error_code(3), -32032, "Generic, Type conversion error"},
        {generic::make_error_code(4), -32603, kInternal},
        {generic::make_error_code(5), -32034, "Generic, No space left on device"},
        {generic::make_error_code(6), -32035, "Generic, File too large"},
        {generic::make_error_code(7), -32603, kInternal},
        {comm::make_error_code(1), -32050, "CommunicationServer, Channel id does not exist"},
        {comm::make_error_code(2), -32051, "CommunicationServer, Channel id already exists"},
        {comm::make_error_code(3), -32052, "CommunicationServer, Too many channels created"},
        {comm::make_error_code(4), -32053, "CommunicationServer, CommError"},
        {comm::make_error_code(5), -32054, "CommunicationServer, CommFail"},
        {comm::make_error_code(6), -32055, "CommunicationServer, Open channel error"},
        {comm::make_error_code(7), -32056, "CommunicationServer, Channel settings were not applied"},
        {comm::make_error_code(8), -32057, "CommunicationServer, Close channel error"},
        {comm::make_error_code(9), -32058, "CommunicationServer, Channel is open"},
        {comm::make_error_code(10), -32059, "CommunicationServer, Channel is closed"},
        {comm::make_error_code(11), -32060, "CommunicationServer, Resource in use"},
        {comm::make_error_code(12), -32603, kInternal},
        {comm::make_error_code(13), -32603, kInternal},
        {comm::make_error_code(26), -32603, kInternal},
        {cm::make_error_code(cm::RpcErrorCode::PARSE_ERROR), -32700, "Parse error"},
        {cm::make_error_code(cm::RpcErrorCode::INVALID_REQUEST), -32600, "Invalid request"},
        {cm::make_error_code(cm::RpcErrorCode::METHOD_NOT_FOUND), -32601, "Method not found"},
        {cm::make_error_code(cm::RpcErrorCode::INVALID_PARAMS), -32602, "Invalid params"},
        {cm::make_error_code(cm::RpcErrorCode::INTERNAL_ERROR), -32603, "Internal error"},
        {cm::make_error_code(-32000), -32000, "Unrecognized error"},
        // Categories without a band.
        {std::make_error_code(std::errc::invalid_argument), -32603, kInternal},
        {std::error_code(EDEADLK, std::system_category()), -32603, kInternal},
        {std::make_error_code(std::future_errc::broken_promise), -32603, kInternal},
        {std::error_code(0, tarvel::error_class::errorCategory()), -32603, kInternal},
        // Values a category never raises: below 1 would land above the band or in the one before.
        {zef::make_error_code(0), -32603, kInternal},
        {settings::make_error_code(-1), -32603, kInternal},
        {comm::make_error_code(INT_MIN), -32603, kInternal},
        {settings::make_error_code(INT_MAX), -32603, kInternal},
    };
    // The trace names category and value because several rows share a value across categories.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code.category().name()) + " " + std::to_string(c.code.value()));
        // toRpcError is static, so no dispatcher is needed.
        const auto info = cm::CommandManager::toRpcError(std::system_error(c.code));
        EXPECT_EQ(info.code, c.rpcCode);
        EXPECT_EQ(info.message, c.message);
    }
}

TEST(RpcErrorMapping, TextAddedToAnErrorStaysOutOfTheMessage) {
    // The text given to the system_error's constructor is left out, so the reply shows only the
    // category's message for the code.
    const auto info = cm::CommandManager::toRpcError(std::system_error(generic::make_error_code(1), "/home/user/secret"));
    EXPECT_EQ(info.code, -32030);
    EXPECT_EQ(info.message, "Generic, File not found");
}

TEST(RpcErrorMapping, RpcErrorCategory) {
    // The RPC category answers -32000 with its own "Unrecognized error", as the band table's last
    // RPC row shows, and 0 gets the same text.
    EXPECT_STREQ(cm::errorCategory().name(), "RpcError");
    // The enum converts to std::error_code on its own, and the result compares equal to
    // make_error_code's.
    EXPECT_EQ(cm::make_error_code(cm::RpcErrorCode::INVALID_PARAMS), std::error_code(cm::RpcErrorCode::INVALID_PARAMS));
    EXPECT_EQ(cm::make_error_code(0).message(), "Unrecognized error");
    EXPECT_STREQ(std::system_error(cm::make_error_code(cm::RpcErrorCode::METHOD_NOT_FOUND)).what(), "Method not found");
    const auto internal = tarvel::error_class::make_error_condition(tarvel::error_class::ErrorClass::INTERNAL);
    // The RPC codes, including -32603 itself, and the values 0 and 1 are not equivalent to the
    // INTERNAL condition, so equivalence to INTERNAL does not decide their mapping.
    for (const int value : {-32700, -32600, -32601, -32602, -32603, 0, 1}) {
        EXPECT_FALSE(cm::make_error_code(value) == internal) << value;
    }
}

TEST(RpcErrorMapping, MapToBandAnyBand) {
    // The arithmetic of one band, apart from the table: start - value + 1 down to the end.
    const auto error = [](int value) { return std::system_error(zef::make_error_code(value)); };
    // With the band -32100 to -32102, value 1 gives -32100 and value 3 gives -32100 - 3 + 1 =
    // -32102. Value 4 would give -32103, beyond the end, so it becomes -32603.
    EXPECT_EQ(cm::CommandManager::mapToBand(error(1), -32100, -32102).code, -32100);
    EXPECT_EQ(cm::CommandManager::mapToBand(error(3), -32100, -32102).code, -32102);
    EXPECT_EQ(cm::CommandManager::mapToBand(error(4), -32100, -32102).code, -32603);
}

}  // namespace
