#include "web/CommandController.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "api/CommandManager.h"

namespace tarvel::web_server {

CommandController::CommandController(std::shared_ptr<command_manager::CommandManager> commandManager)
    : commandManager(std::move(commandManager)) {}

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
    // Room at once for a body whose length is given: growing by doubling would hold it twice.
    if (!request.has_header("Content-Encoding")) {
        body.reserve(std::min<std::size_t>(request.get_header_value<std::uint64_t>("Content-Length"), kMaxBodyBytes));
    }
    bool tooLarge = false;
    const auto receive = [&](const char* data, std::size_t length) {
        if (length > kMaxBodyBytes - body.size()) {
            tooLarge = true;
            return false;
        }
        body.append(data, length);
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
    response.status = 200;
    response.set_content(commandManager->Run(std::move(body)), "application/json");
}

}  // namespace tarvel::web_server
