#include "web/RequestGuard.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <system_error>

#include <fmt/format.h>

#include "server/Loggers.h"
#include "web/CommandController.h"
#include "web/ListenerAddress.h"
#include "web/RequestLog.h"

namespace tarvel::web_server {
namespace {

bool isPostRpc(const httplib::Request& request) { return request.method == "POST" && request.path == "/rpc"; }

// The library reads a Content-Length leniently ("abc" as 0, "+40" as 40, the first of two): a
// body length it would read otherwise than another server on the way does is how a second request
// is smuggled in.
bool lengthIsClear(const httplib::Request& request) {
    const auto [first, last] = request.headers.equal_range("Content-Length");
    std::optional<std::uint64_t> length;
    for (auto header = first; header != last; ++header) {
        const auto& text = header->second;
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
        std::uint64_t value = 0;
        if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc()) return false;
        if (length && *length != value) return false;
        length = value;
    }
    return true;
}

// One coding, chunks: anything else leaves the body's end to be guessed (RFC 9112, 6.3).
bool codingIsClear(const httplib::Request& request) {
    const auto codings = request.get_header_value_count("Transfer-Encoding");
    if (codings == 0) return true;
    const auto coding = request.get_header_value("Transfer-Encoding");
    const std::string chunked = "chunked";
    return codings == 1 && std::equal(coding.begin(), coding.end(), chunked.begin(), chunked.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

void logRefusal(const httplib::Request& request) {
    zef_server::loggers::webServer()->warn(fmt::format(
        "Request refused: {} {}, Host '{}', Origin '{}'", escapeForLog(request.method), escapeForLog(request.target),
        escapeForLog(request.get_header_value("Host")), escapeForLog(request.get_header_value("Origin"))));
}

// The status of a refusal, already logged; nothing for a request that may go on.
std::optional<int> refuse(const RequestGuard& guard, const httplib::Request& request) {
    const auto refusal = guard.check(request);
    if (refusal == 403) logRefusal(request);
    return refusal;
}

}  // namespace

RequestGuard::RequestGuard(const std::string& boundAddress)
    : loopbackOnly(boundAddress.empty() || isLoopbackAddress(boundAddress)),
      boundHost(boundAddress.find(':') == std::string::npos ? boundAddress : "[" + boundAddress + "]") {}

void RequestGuard::addTo(httplib::Server& router, RequestGuard guard) {
    router.set_pre_routing_handler([guard](const httplib::Request& request, httplib::Response& response) {
        // Whole bodies only: a Range header would otherwise cut the reply to "/rpc" or a file.
        // The request is the server's own, made non-const; only the handlers' view is const.
        auto& ownRequest = const_cast<httplib::Request&>(request);
        ownRequest.ranges.clear();
        const auto refusal = refuse(guard, request);
        if (!refusal) {
            // Neither a length nor chunks: the body is empty (RFC 9112, 6.3), where the library
            // would read until the client closes.
            if (isPostRpc(request) && !request.has_header("Content-Length") && !request.has_header("Transfer-Encoding")) {
                ownRequest.set_header("Content-Length", "0");
            }
            return httplib::Server::HandlerResponse::Unhandled;
        }
        response.status = *refusal;
        return httplib::Server::HandlerResponse::Handled;
    });
    // The library invites the body before any handler has seen the request.
    router.set_expect_100_continue_handler([guard](const httplib::Request& request, httplib::Response& response) {
        const auto refusal = refuse(guard, request);
        if (!refusal) return 100;
        response.status = *refusal;
        return *refusal;
    });
}

std::optional<int> RequestGuard::check(const httplib::Request& request) const {
    if (!lengthIsClear(request)) return 400;
    const auto hosts = request.get_header_value_count("Host");
    const auto host = request.get_header_value("Host");
    if (loopbackOnly && (hosts != 1 || !isOwnHost(host))) return 403;
    if (isPostRpc(request) && request.has_header("Origin")) {
        if (hosts != 1 || request.get_header_value_count("Origin") != 1 ||
            request.get_header_value("Origin") != "http://" + host) {
            return 403;
        }
    }
    if (request.method != "GET" && request.method != "HEAD" && !isPostRpc(request)) return 404;
    if (isPostRpc(request)) {
        if (!codingIsClear(request)) return 400;
        // Refused on sight rather than read away first.
        if (request.has_header("Content-Length") &&
            request.get_header_value<std::uint64_t>("Content-Length") > CommandController::kMaxBodyBytes) {
            return 413;
        }
    }
    return std::nullopt;
}

bool RequestGuard::isOwnHost(const std::string& host) const {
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
    return isLocalhostName(name) || name == "127.0.0.1" || name == "[::1]" || (!boundHost.empty() && name == boundHost);
}

}  // namespace tarvel::web_server
