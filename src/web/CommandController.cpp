#include "web/CommandController.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "api/CommandManager.h"
#include "web/HttpServer.h"

namespace tarvel::web_server {
namespace {

// Seconds: about the time a large request takes to be worked on.
constexpr const char* kRetryAfter = "2";

void refuseForMemory(httplib::Response& response) {
    response.status = 503;
    response.set_header("Retry-After", kRetryAfter);
}

}  // namespace

CommandController::CommandController(std::shared_ptr<command_manager::CommandManager> commandManager,
                                     std::shared_ptr<RequestMemory> memory)
    : commandManager(std::move(commandManager)), memory(std::move(memory)) {}

void CommandController::addTo(httplib::Server& router, std::shared_ptr<const CommandController> controller) {
    router.set_payload_max_length(kMaxBodyBytes);
    router.Post("/rpc", [controller](const httplib::Request& request, httplib::Response& response,
                                     const httplib::ContentReader& reader) { controller->rpc(request, response, reader); });
}

void CommandController::rpc(const httplib::Request& request, httplib::Response& response,
                            const httplib::ContentReader& reader) const {
    // The library limits only a body whose length is given; chunks and decompressed bytes are
    // counted here.
    std::string body;
    std::optional<RequestMemory::Share> bodyShare;
    // Without room the body is read away, not kept: a client that is still sending would
    // otherwise meet a reset instead of the 503.
    bool noRoom = false;
    // A length given takes its share before a byte is read, and its room at once (growing by
    // doubling would hold the body twice); a body of unknown length takes the share of the
    // largest once it has grown large.
    if (!request.has_header("Content-Encoding") && request.has_header("Content-Length")) {
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(request.get_header_value<std::uint64_t>("Content-Length"), kMaxBodyBytes));
        if (memory->isLarge(length)) {
            bodyShare = memory->take(kBodyCost * length);
            noRoom = !bodyShare;
        }
        if (!noRoom) body.reserve(length);
    }
    std::size_t received = 0;
    bool tooLarge = false;
    const auto receive = [&](const char* data, std::size_t length) {
        if (length > kMaxBodyBytes - received) {
            tooLarge = true;
            return false;
        }
        received += length;
        if (noRoom) return true;
        body.append(data, length);
        if (!bodyShare && memory->isLarge(body.size()) && !(bodyShare = memory->take(kBodyCost * kMaxBodyBytes))) {
            noRoom = true;
            std::string().swap(body);
        }
        return true;
    };
    // A multipart body arrives as its parts' contents: the library offers no other way.
    const bool whole = request.is_multipart_form_data()
                           ? reader([](const httplib::MultipartFormData&) { return true; }, receive)
                           : reader(receive);
    if (!whole) {
        if (tooLarge) {
            response.status = 413;
        } else if (response.status < 400) {
            response.status = 400;  // the library's status when it gave none
        }
        return;
    }
    if (noRoom) return refuseForMemory(response);
    HttpServer::requestReceived();
    auto reply = commandManager->Run(std::move(body));
    bodyShare.reset();
    if (memory->isLarge(reply.size())) {
        auto replyShare = memory->tryTake(reply.size());
        if (!replyShare) return refuseForMemory(response);
        HttpServer::holdUntilAnswered(std::move(*replyShare));
    }
    response.status = 200;
    response.body = std::move(reply);
    response.set_header("Content-Type", "application/json");
}

}  // namespace tarvel::web_server
