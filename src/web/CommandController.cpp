/*
 * Serves the RPC endpoint and prices its requests: workCost estimates what a body takes while
 * parsed, answersAtOnce picks tiny ping-like requests for the I/O thread, and rpc wraps the
 * dispatcher's reply as JSON.
 */
#include "web/CommandController.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "api/CommandManager.h"

namespace tarvel::web_server {

CommandController::CommandController(std::shared_ptr<command_manager::CommandManager> commandManager)
    : commandManager(std::move(commandManager)) {}

std::size_t CommandController::workCost(std::string_view body) {
    constexpr std::size_t kPerValue = 64;
    std::size_t values = 1;
    for (const char c : body) values += c == ',' || c == '[' || c == '{' ? 1 : 0;
    // E.g. "[1,2]": values 1 + '[' + ',' = 3, so 3·5 + 64·3 = 207 bytes; the value count is capped
    // by the dispatcher's bound.
    return 3 * body.size() + kPerValue * std::min(values, command_manager::CommandManager::kMaxRequestValues);
}

bool CommandController::answersAtOnce(std::string_view body) {
    // Small enough to look at on an I/O thread; what is not plainly one of them goes the usual way.
    constexpr std::size_t kMostBytes = 512;
    if (body.size() > kMostBytes) return false;
    // Parsed without exceptions: invalid JSON yields a discarded value, which is not an object, so
    // the answer is false.
    const auto request = nlohmann::json::parse(body, nullptr, false);
    if (!request.is_object()) return false;
    const auto method = request.find("method");
    return method != request.end() && method->is_string() &&
           (*method == "ping" || *method == "getServerVersion");
}

HttpReply CommandController::rpc(std::string body, const std::function<bool()>& mayRunLong) const {
    HttpReply reply;
    reply.body = commandManager->Run(std::move(body), mayRunLong);
    reply.fields.add("Content-Type", "application/json");
    return reply;
}

}  // namespace tarvel::web_server
