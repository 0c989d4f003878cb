#include "web/CommandController.h"

#include <algorithm>
#include <utility>

#include "api/CommandManager.h"

namespace tarvel::web_server {

CommandController::CommandController(std::shared_ptr<command_manager::CommandManager> commandManager)
    : commandManager(std::move(commandManager)) {}

std::size_t CommandController::workCost(std::string_view body) {
    constexpr std::size_t kPerValue = 64;
    std::size_t values = 1;
    for (const char c : body) values += c == ',' || c == '[' || c == '{' ? 1 : 0;
    return 3 * body.size() + kPerValue * std::min(values, command_manager::CommandManager::kMaxRequestValues);
}

HttpReply CommandController::rpc(std::string body, const std::function<bool()>& mayRunLong) const {
    HttpReply reply;
    reply.body = commandManager->Run(std::move(body), mayRunLong);
    reply.fields.add("Content-Type", "application/json");
    return reply;
}

}  // namespace tarvel::web_server
