#pragma once
// The JSON-RPC endpoint: POST "/rpc" hands the body, whatever it holds, to the dispatcher and
// answers 200 "application/json" with its reply. A command that may take long runs only while
// one of the places of such commands is free; otherwise its reply is the dispatcher's error.
// The memory a body and its work take is the connection's to ask for (kBodyCost, workCost).

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "web/HttpMessage.h"

namespace tarvel::command_manager {
class CommandManager;
}

namespace tarvel::web_server {

class CommandController {
public:
    /// Room for the largest device-description file, base64-encoded, in a request.
    static constexpr std::size_t kMaxBodyBytes = 64u << 20;
    /// A body's share of the request memory, per byte, while it arrives: it is parsed and worked
    /// on at several times its length (up to 4.6 times measured, for a 63 MiB device-description
    /// file). Once it has arrived its share is what workCost tells.
    static constexpr std::size_t kBodyCost = 4;

    /// What a request of `body` takes while it is parsed and worked on: its text about three
    /// times (the body, the parameters as text, a reply), and each value of the parsed document
    /// up to 88 bytes (an empty object; a number in an array takes 16), counted by the ',', '['
    /// and '{' that may start one, up to the dispatcher's bound on values.
    static std::size_t workCost(std::string_view body);

    /// Whether `body` is a small request of a method that answers from memory at once ("ping",
    /// "getServerVersion"): one the connection's own thread may run, without a command thread.
    static bool answersAtOnce(std::string_view body);

    explicit CommandController(std::shared_ptr<command_manager::CommandManager> commandManager);

    /// Endpoint "rpc", on a command thread (or where answersAtOnce allows): the dispatcher's reply to `body`, which it lets go of
    /// once parsed. `mayRunLong` as for CommandManager::Run.
    HttpReply rpc(std::string body, const std::function<bool()>& mayRunLong) const;

private:
    std::shared_ptr<command_manager::CommandManager> commandManager;
};

}  // namespace tarvel::web_server
