#pragma once
// The JSON-RPC 2.0 dispatcher: the text of one request in, the text of one reply out, whatever
// happens. It owns one command per method; after construction the table is only read, so Run
// may be called from any number of threads at once without a lock.
//
// A request is an object of exactly "jsonrpc" (a string, echoed, not compared), "method" (a
// string), "id" (any value) and optionally "params" (any value). A success reply is the request
// without "method" and "params", with "result": {"id", "jsonrpc", "result"}. An error reply is
// {"error": {"code", "message"}, "id", "jsonrpc": "2.0"}, with "id" null while the request was
// not yet read. Replies are compact, with object keys in ascending order; batches and
// notifications are not served (one -32600 reply).

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "api/CommandBase.h"
#include "api/RpcError.h"
#include "api/StoreQueue.h"

namespace tarvel::settings_manager {
class SettingsManager;
}
namespace tarvel::communication_server {
class CommunicationServer;
}
namespace tarvel::dd_repo_manager {
class DDRepoManager;
}
namespace tarvel::zef_server {
class ZefServerStateBase;
namespace startup {
class GetterBase;
}
}  // namespace tarvel::zef_server

namespace tarvel::command_manager {

/// The members of one request, as texts: "params" and "id" compact, "params" empty when absent.
struct JsonRpcRequest {
    std::string jsonrpc;
    std::string method;
    std::string params;
    std::string id;
};

class CommandManager {
public:
    /// Requests nested deeper than this are refused (-32600) while they are parsed (see
    /// helpers/JsonDepth.h).
    static constexpr int kMaxRequestDepth = 300;
    /// Requests of more values than this are refused (-32600) while they are parsed: far more
    /// than any method takes (a settings section is the largest), and at about 16 bytes a value
    /// a bound on what a request's parse may take besides its text.
    static constexpr std::size_t kMaxRequestValues = 1u << 20;

    /// The 18 methods over these components. Logs "Started" at trace level. `config`, the
    /// configuration the server runs with, tells "writeSettings" what the next start would take
    /// besides the settings (without it, the defaults stand in).
    CommandManager(std::shared_ptr<settings_manager::SettingsManager> settingsManager,
                   std::shared_ptr<communication_server::CommunicationServer> communicationServer,
                   std::shared_ptr<dd_repo_manager::DDRepoManager> ddRepoManager,
                   std::shared_ptr<zef_server::ZefServerStateBase> state,
                   std::shared_ptr<const zef_server::startup::GetterBase> config = nullptr);
    /// Logs "Stopped" at trace level, then releases the commands and their components.
    virtual ~CommandManager();
    CommandManager(const CommandManager&) = delete;
    CommandManager& operator=(const CommandManager&) = delete;

    /// The reply to the request text. Never throws. The text is let go of once it is parsed, and
    /// the parsed "params" once they are handed on as text: a request of tens of megabytes
    /// is not held three times while its method runs.
    /// A method that may hold its caller long (isLong) runs only when `mayRunLong`, given, says
    /// so just before; otherwise the reply is ZefServer error 5 "The server is busy" (-32024).
    std::string Run(std::string request, const std::function<bool()>& mayRunLong = nullptr);

    /// Whether the method may hold its caller long: "wait", "send", the channel methods that
    /// work on a channel and the settings and device-description methods, which wait for their
    /// store's turn. "ping", "getServerVersion", "terminate", "reload", "getChannels" and
    /// "getSerialPorts" answer at once.
    static bool isLong(const std::string& method);

    /// The JSON-RPC code and message of an error: a component's band, the RpcError code itself,
    /// or -32603 "Internal error" for an INTERNAL code, a code outside its band and every
    /// category without a band.
    static RpcErrorInfo toRpcError(const std::system_error& error);
    /// start - value + 1 with the message "{category}, {text}" while that lies in start..end;
    /// -32603 "Internal error" otherwise and for an INTERNAL code.
    static RpcErrorInfo mapToBand(const std::system_error& error, int start, int end);

private:
    /// PARSE_ERROR for anything but one JSON value; INVALID_REQUEST past kMaxRequestDepth or
    /// kMaxRequestValues.
    static nlohmann::json parseJson(const std::string& text);
    /// INVALID_REQUEST unless the value is a request object.
    static JsonRpcRequest parseRequest(const nlohmann::json& value, std::size_t paramsRoom);
    /// The reply that `reply` makes of the command's result text; METHOD_NOT_FOUND for a method
    /// without one.
    std::string dispatch(const JsonRpcRequest& request, const std::function<bool()>& mayRunLong,
                         const std::function<std::string(std::string)>& reply) const;
    static std::string errorResponse(const std::system_error& error, const std::optional<nlohmann::json>& id);

    std::map<std::string, std::unique_ptr<CommandBase>> commands;
    /// Where the methods of the stores wait for their turn: the writes of the settings and the
    /// device-description methods one at a time, the reads of large settings sections a few side
    /// by side (a small one is read at once: CommandBase::executeAtOnce).
    std::unique_ptr<StoreQueue> settingsQueue;
    std::unique_ptr<StoreQueue> settingsReads;
    std::unique_ptr<StoreQueue> ddQueue;
    std::map<std::string, StoreQueue*> queues;  ///< by method
};

}  // namespace tarvel::command_manager
