#pragma once
// The JSON-RPC endpoint: POST "/rpc" hands the body, whatever it holds, to the dispatcher and
// answers 200 "application/json" with its reply. A body over kMaxBodyBytes is refused with 413,
// whether its length was given, it came in chunks or it was compressed. Large bodies and replies
// take their share of the request memory first: a body that finds no room in time, a reply that
// finds none at once, and a body that gives its room up to others because it arrives too
// slowly, are answered 503 with Retry-After. A command that may take long runs only while one of the places of such
// commands is free (HttpServer::mayRunLong); otherwise its reply is the dispatcher's error.

#include <cstddef>
#include <memory>
#include <string_view>

#include <httplib.h>

#include "web/RequestMemory.h"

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

    /// Large bodies and replies take their share of `memory`.
    CommandController(std::shared_ptr<command_manager::CommandManager> commandManager,
                      std::shared_ptr<RequestMemory> memory);

    /// Adds POST "/rpc" to the router, which keeps the controller; also caps bodies whose length
    /// is given at kMaxBodyBytes.
    static void addTo(httplib::Server& router, std::shared_ptr<const CommandController> controller);

    /// Endpoint "rpc": reads the body (decompressed, at most kMaxBodyBytes) and answers with the
    /// dispatcher's reply. A body that cannot be read whole is answered with the library's status
    /// (400, or 413 when too large).
    void rpc(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader) const;

private:
    std::shared_ptr<command_manager::CommandManager> commandManager;
    std::shared_ptr<RequestMemory> memory;
};

}  // namespace tarvel::web_server
