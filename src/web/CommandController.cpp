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

std::size_t CommandController::workCost(std::string_view body) {
    constexpr std::size_t kPerValue = 64;
    std::size_t values = 1;
    for (const char c : body) values += c == ',' || c == '[' || c == '{' ? 1 : 0;
    return 3 * body.size() + kPerValue * std::min(values, command_manager::CommandManager::kMaxRequestValues);
}

void CommandController::rpc(const httplib::Request& request, httplib::Response& response,
                            const httplib::ContentReader& reader) const {
    // The library limits only a body whose length is given; chunks and decompressed bytes are
    // counted here.
    std::string body;
    std::optional<RequestMemory::Share> bodyShare;
    auto* transfer = HttpServer::bodyTransfer();
    const auto room = [&](std::size_t bytes) {
        if (bodyShare) return bodyShare->resize(bytes);
        bodyShare = memory->take(bytes, transfer);
        return bodyShare.has_value();
    };
    // Without room the body is read away, not kept: a client that is still sending would
    // otherwise meet a reset instead of the 503.
    bool noRoom = false;
    // A length given takes its share before a byte is read, and its room at once (growing by
    // doubling would hold the body twice); a body of unknown length takes room as it grows.
    if (!request.has_header("Content-Encoding") && request.has_header("Content-Length")) {
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(request.get_header_value<std::uint64_t>("Content-Length"), kMaxBodyBytes));
        if (transfer != nullptr) transfer->total = length;
        if (memory->isLarge(length)) noRoom = !room(kBodyCost * length);
        if (!noRoom) body.reserve(length);
    } else if (transfer != nullptr) {
        transfer->total = kMaxBodyBytes;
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
        const std::size_t held = bodyShare ? bodyShare->bytes() : 0;
        if (memory->isLarge(body.size()) && kBodyCost * body.size() > held && !room(2 * kBodyCost * body.size())) {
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
        } else if (transfer != nullptr && transfer->yield) {
            return refuseForMemory(response);  // it gave its room to others
        } else if (response.status < 400) {
            response.status = 400;  // the library's status when it gave none
        }
        return;
    }
    if (noRoom) return refuseForMemory(response);
    HttpServer::requestReceived();
    if (transfer != nullptr) transfer->total = 0;  // nothing more to move: it no longer gives way
    if (memory->isLarge(body.size()) && !room(workCost(body))) return refuseForMemory(response);
    auto reply = commandManager->Run(std::move(body), HttpServer::mayRunLong);
    bodyShare.reset();
    if (memory->isLarge(reply.size())) {
        auto* replyTransfer = HttpServer::replyTransfer();
        if (replyTransfer != nullptr) replyTransfer->total = reply.size();
        // A reply made already does not wait: it would hold its memory outside the budget.
        auto replyShare = memory->tryTake(reply.size(), replyTransfer);
        if (!replyShare) {
            memory->makeWay();
            return refuseForMemory(response);
        }
        HttpServer::holdUntilAnswered(std::move(*replyShare));
    }
    response.status = 200;
    response.body = std::move(reply);
    response.set_header("Content-Type", "application/json");
}

}  // namespace tarvel::web_server
