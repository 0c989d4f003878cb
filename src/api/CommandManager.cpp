/*
 * Builds the method table and the store queues once, then turns each request text into one reply
 * text. Run parses the text within depth and value bounds, parseRequest checks the request's
 * shape, and dispatch finds the command, asks mayRunLong for long methods, and then runs the
 * command directly, answers at once through executeAtOnce, or runs it within its queue's turn.
 * Every failure on the way becomes a std::system_error, which errorResponse turns into a JSON-RPC
 * error object; the outer catch in Run gives a fixed text when even that fails.
 */
#include "api/CommandManager.h"

#include <exception>
#include <utility>

#include "api/ChannelCommands.h"
#include "api/DDFileCommands.h"
#include "api/InfoCommands.h"
#include "api/SettingsCommands.h"
#include "api/StateCommands.h"
#include "base/Loggers.h"
#include "base/ZefServerError.h"
#include "helpers/JsonDepth.h"
#include "helpers/JsonText.h"

namespace tarvel::command_manager {
namespace {

using nlohmann::json;
using zef_server::loggers::commandManager;

/// The reply when even the error reply could not be built (memory exhausted).
const std::string kLastResortReply = R"({"error":{"code":-32603,"message":"Internal error"},"id":null,"jsonrpc":"2.0"})";

// Wraps an RpcError code in the exception type that Run's first catch answers with that same code.
std::system_error rpcError(RpcErrorCode code) { return std::system_error(make_error_code(code)); }

// Checked before each dump(2), so the indented copy of a request or reply is made only when trace
// output would keep it.
bool tracing() { return commandManager()->should_log(spdlog::level::trace); }

}  // namespace

CommandManager::CommandManager(std::shared_ptr<settings_manager::SettingsManager> settingsManager,
                               std::shared_ptr<communication_server::CommunicationServer> communicationServer,
                               std::shared_ptr<dd_repo_manager::DDRepoManager> ddRepoManager,
                               std::shared_ptr<zef_server::ZefServerStateBase> state,
                               std::shared_ptr<const zef_server::startup::GetterBase> config) {
    // Each method name maps to one command; dispatch answers any name not set here with
    // METHOD_NOT_FOUND.
    commands["ping"] = std::make_unique<PingCommand>();
    commands["getSerialPorts"] = std::make_unique<GetSerialPortsCommand>(communicationServer);
    commands["getChannels"] = std::make_unique<GetChannelsCommand>(communicationServer);
    commands["addChannel"] = std::make_unique<AddChannelCommand>(communicationServer);
    commands["removeChannel"] = std::make_unique<RemoveChannelCommand>(communicationServer, settingsManager);
    commands["configureChannel"] = std::make_unique<ConfigureChannelCommand>(communicationServer);
    commands["openChannel"] = std::make_unique<OpenChannelCommand>(communicationServer, settingsManager);
    commands["closeChannel"] = std::make_unique<CloseChannelCommand>(communicationServer, settingsManager);
    commands["send"] = std::make_unique<SendCommand>(communicationServer);
    commands["readSettings"] = std::make_unique<ReadSettingsCommand>(settingsManager);
    // config is moved because no later line uses it.
    commands["writeSettings"] = std::make_unique<WriteSettingsCommand>(settingsManager, std::move(config));
    commands["getDDFile"] = std::make_unique<GetDDFileCommand>(ddRepoManager);
    commands["putDDFile"] = std::make_unique<PutDDFileCommand>(ddRepoManager);
    commands["checkDDFile"] = std::make_unique<CheckDDFileCommand>(ddRepoManager);
    commands["getServerVersion"] = std::make_unique<VersionCommand>();
    commands["terminate"] = std::make_unique<TerminateCommand>(state);
    commands["reload"] = std::make_unique<ReloadCommand>(state);
    commands["wait"] = std::make_unique<WaitCommand>(state);
    settingsQueue = std::make_unique<StoreQueue>(state);
    settingsReads = std::make_unique<StoreQueue>(state, ReadSettingsCommand::kAtOnce);
    ddQueue = std::make_unique<StoreQueue>(state);
    queues["writeSettings"] = settingsQueue.get();
    queues["readSettings"] = settingsReads.get();
    // The three device-description methods share one queue; a method without an entry in queues
    // runs on the caller's thread without a turn.
    for (const char* method : {"getDDFile", "putDDFile", "checkDDFile"}) queues[method] = ddQueue.get();
    commandManager()->trace("Started");
}

CommandManager::~CommandManager() { commandManager()->trace("Stopped"); }

// Lists the short methods rather than the long ones, so any method not named here counts as long,
// including any added to the table later.
bool CommandManager::isLong(const std::string& method) {
    return method != "ping" && method != "getServerVersion" && method != "terminate" && method != "reload" &&
           method != "getChannels" && method != "getSerialPorts";
}

std::string CommandManager::Run(std::string request, const std::function<bool()>& mayRunLong) {
    // Stays empty until the request's id is read, so an error before that point is answered with a
    // null id.
    std::optional<json> id;
    try {
        try {
            commandManager()->trace("CommandManager::Run(), raw request:\n{}", request);
            auto value = parseJson(request);
            // Taken before the text is released; parseRequest passes it on as the room for the
            // params text.
            const auto requestSize = request.size();  // about the params' text's length: room for it
            // Swapping with an empty string releases the buffer, which clear() need not do.
            std::string().swap(request);
            if (tracing()) commandManager()->trace("CommandManager::Run(), request:\n{}", value.dump(2));
            const auto parsed = parseRequest(value, requestSize);
            // parseRequest has already checked that "id" exists, so every error from here on
            // echoes the request's own id.
            id = value.at("id");
            // The tree is kept because the success reply is built from it; only the params go,
            // since their text is now in parsed.
            value.erase("params");
            // For {"id":1,"jsonrpc":"2.0","method":"ping"} and the result {"value": "pong"}, value
            // becomes {"id":1,"jsonrpc":"2.0","result":{"value":"pong"}}, dumped compact.
            return dispatch(parsed, mayRunLong, [&value](std::string text) {
                auto result = json::parse(text);
                // The result text is released once parsed, so the reply is not built while both
                // copies are held.
                std::string().swap(text);
                value["result"] = std::move(result);
                value.erase("method");
                if (tracing()) commandManager()->trace("CommandManager::Run(), response:\n{}", value.dump(2));
                return value.dump();
            });
        } catch (const std::system_error& error) {
            // Carries the code chosen on the way, RpcError or a component's, on to the mapping.
            return errorResponse(error, id);
        } catch (const std::exception& error) {
            // Any other exception is logged with its text and answered -32603, so that text never
            // reaches the client.
            commandManager()->error("CommandManager::Run(), internal error: {}", error.what());
            return errorResponse(rpcError(RpcErrorCode::INTERNAL_ERROR), id);
        } catch (...) {
            commandManager()->error("CommandManager::Run(), internal error");
            return errorResponse(rpcError(RpcErrorCode::INTERNAL_ERROR), id);
        }
    } catch (...) {
        // Reached when building or logging the error reply throws; the prebuilt text keeps Run
        // from ever letting an exception out.
        return kLastResortReply;
    }
}

json CommandManager::parseJson(const std::string& text) {
    try {
        // A request too deep or of too many values is -32600; any other failure of the JSON
        // library is -32700.
        return helpers::parseBoundedJson(text, kMaxRequestDepth, kMaxRequestValues);
    } catch (const helpers::JsonTooDeep&) {
        throw rpcError(RpcErrorCode::INVALID_REQUEST);
    } catch (const helpers::JsonTooLarge&) {
        throw rpcError(RpcErrorCode::INVALID_REQUEST);
    } catch (const json::exception&) {
        throw rpcError(RpcErrorCode::PARSE_ERROR);
    }
}

JsonRpcRequest CommandManager::parseRequest(const json& value, std::size_t paramsRoom) {
    try {
        // A batch (an array) or any other non-object ends here as -32600.
        if (!value.is_object()) throw rpcError(RpcErrorCode::INVALID_REQUEST);
        JsonRpcRequest request;
        // at() and get() throw json::exception for a missing member or one that is not a string;
        // the catch below turns that into INVALID_REQUEST.
        request.jsonrpc = value.at("jsonrpc").get<std::string>();
        request.method = value.at("method").get<std::string>();
        // "id" may be any JSON value and is kept as its compact text.
        request.id = value.at("id").dump();
        std::size_t members = 3;
        if (const auto params = value.find("params"); params != value.end()) {
            // The params go back to compact text, with the request's length as the room for it.
            request.params = helpers::dumpWithRoom(*params, 0, paramsRoom);
            members = 4;
        }
        // Rejects extra members: {"jsonrpc","method","id","extra"} has 4 members where 3 are
        // expected, so the reply is -32600.
        if (value.size() != members) throw rpcError(RpcErrorCode::INVALID_REQUEST);
        return request;
    } catch (const json::exception&) {
        throw rpcError(RpcErrorCode::INVALID_REQUEST);
    }
}

std::string CommandManager::dispatch(const JsonRpcRequest& request, const std::function<bool()>& mayRunLong,
                                     const std::function<std::string(std::string)>& reply) const {
    const auto command = commands.find(request.method);
    // Checked before the busy test, so an unknown name gets -32601 and not the busy error.
    if (command == commands.end()) throw rpcError(RpcErrorCode::METHOD_NOT_FOUND);
    // mayRunLong is asked only when it is given and the method is long, just before the method
    // would run.
    if (mayRunLong && isLong(request.method) && !mayRunLong()) {
        throw std::system_error(zef_server::make_error_code(zef_server::ZefServerError::SERVER_BUSY));
    }
    const auto queue = queues.find(request.method);
    // A method without a queue runs at once on the caller's thread.
    if (queue == queues.end()) return reply(command->second->execute(request.params));
    // A call found short (a small settings section) takes no turn: it costs little more than the
    // calls that take none, and in the queue it would wait for every long one before it.
    if (auto result = command->second->executeAtOnce(request.params)) return reply(std::move(*result));
    // The reply is made within the turn: the turns bound the replies in the making, each of which
    // holds its result several times over.
    return queue->second->run([&] { return reply(command->second->execute(request.params)); });
}

std::string CommandManager::errorResponse(const std::system_error& error, const std::optional<json>& id) {
    const auto info = toRpcError(error);
    // Internal errors of other categories are logged here with category, value and what(), since
    // the reply carries only "Internal error".
    if (info.code == static_cast<int>(RpcErrorCode::INTERNAL_ERROR) && error.code().category() != errorCategory()) {
        commandManager()->error("CommandManager::errorResponse(), internal error: {} {}, {}",
                                error.code().category().name(), error.code().value(), error.what());
    }
    const json reply = {{"jsonrpc", "2.0"},
                        {"error", {{"code", info.code}, {"message", info.message}}},
                        {"id", id ? *id : json(nullptr)}};
    if (tracing()) commandManager()->trace("CommandManager::errorResponse(), response:\n{}", reply.dump(2));
    return reply.dump();
}

}  // namespace tarvel::command_manager
