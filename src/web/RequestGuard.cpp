#include "web/RequestGuard.h"

#include <fmt/format.h>

#include "server/Loggers.h"
#include "web/ListenerAddress.h"

namespace tarvel::web_server {
namespace {

bool isPostRpc(const httplib::Request& request) { return request.method == "POST" && request.path == "/rpc"; }

}  // namespace

RequestGuard::RequestGuard(bool loopbackOnly) : loopbackOnly(loopbackOnly) {}

void RequestGuard::addTo(httplib::Server& router, RequestGuard guard) {
    router.set_pre_routing_handler([guard](const httplib::Request& request, httplib::Response& response) {
        // Whole bodies only: a Range header would otherwise cut the reply to "/rpc" or a file.
        // The request is the server's own, made non-const; only the handlers' view is const.
        const_cast<httplib::Request&>(request).ranges.clear();
        const auto refusal = guard.check(request);
        if (!refusal) return httplib::Server::HandlerResponse::Unhandled;
        response.status = *refusal;
        if (*refusal == 403) {
            zef_server::loggers::webServer()->warn(fmt::format("Request refused: {} {}, Host '{}', Origin '{}'",
                                                               request.method, request.target,
                                                               request.get_header_value("Host"),
                                                               request.get_header_value("Origin")));
        }
        return httplib::Server::HandlerResponse::Handled;
    });
}

std::optional<int> RequestGuard::check(const httplib::Request& request) const {
    const auto hosts = request.get_header_value_count("Host");
    const auto host = request.get_header_value("Host");
    if (loopbackOnly && (hosts != 1 || !isLoopbackHost(host))) return 403;
    if (isPostRpc(request) && request.has_header("Origin")) {
        if (hosts != 1 || request.get_header_value_count("Origin") != 1 ||
            request.get_header_value("Origin") != "http://" + host) {
            return 403;
        }
    }
    if (request.method != "GET" && request.method != "HEAD" && !isPostRpc(request)) return 404;
    return std::nullopt;
}

bool RequestGuard::isLoopbackHost(const std::string& host) {
    std::string name;
    std::string rest;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string::npos) return false;
        name = host.substr(0, close + 1);
        rest = host.substr(close + 1);
    } else {
        const auto colon = host.find(':');
        name = host.substr(0, colon);
        rest = colon == std::string::npos ? "" : host.substr(colon);
    }
    if (!rest.empty() && (rest.front() != ':' || rest.find_first_not_of("0123456789", 1) != std::string::npos)) {
        return false;
    }
    return isLocalhostName(name) || name == "127.0.0.1" || name == "[::1]";
}

}  // namespace tarvel::web_server
