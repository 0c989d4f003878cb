#include "web/RequestGuard.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "base/Loggers.h"
#include "web/CommandController.h"
#include "web/ListenerAddress.h"
#include "web/RequestLog.h"

namespace tarvel::web_server {

bool RequestGuard::isPostRpc(const HttpRequest& request) {
    return request.method == "POST" && request.target.compare(0, request.target.find('?'), "/rpc") == 0;
}

namespace {

bool sameWord(const std::string& text, const std::string& word) {
    return std::equal(text.begin(), text.end(), word.begin(), word.end(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// The parser has taken the head only with one clear length (digits, the same in every field).
std::optional<std::uint64_t> declaredLength(const HttpRequest& request) {
    if (!request.fields.has("Content-Length")) return std::nullopt;
    const auto text = request.fields.value("Content-Length");
    std::uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// One coding, chunks: anything else leaves the body's end to be guessed (RFC 9112, 6.3), and
// the HTTP parser takes such a request as one without a body, whose body is then read as the
// next request.
bool codingIsClear(const HttpRequest& request) {
    const auto codings = request.fields.count("Transfer-Encoding");
    return codings == 0 || (codings == 1 && sameWord(request.fields.value("Transfer-Encoding"), "chunked"));
}

bool takenAsSent(const HttpRequest& request) {
    const auto codings = request.fields.count("Content-Encoding");
    return codings == 0 || (codings == 1 && sameWord(request.fields.value("Content-Encoding"), "identity"));
}

}  // namespace

RequestGuard::RequestGuard(const std::string& boundAddress)
    : loopbackOnly(boundAddress.empty() || isLoopbackAddress(boundAddress)),
      boundHost(boundAddress.find(':') == std::string::npos ? boundAddress : "[" + boundAddress + "]") {}

std::optional<int> RequestGuard::check(const HttpRequest& request) const {
    if (!codingIsClear(request)) return 400;
    const auto hosts = request.fields.count("Host");
    const auto host = request.fields.value("Host");
    if (loopbackOnly && (hosts != 1 || !isOwnHost(host))) return 403;
    if (RequestGuard::isPostRpc(request) && request.fields.has("Origin")) {
        if (hosts != 1 || request.fields.count("Origin") != 1 || request.fields.value("Origin") != "http://" + host) {
            return 403;
        }
    }
    if (request.method != "GET" && request.method != "HEAD" && !RequestGuard::isPostRpc(request)) return 404;
    if (RequestGuard::isPostRpc(request)) {
        // Refused on sight rather than read away first.
        const auto length = declaredLength(request);
        if (length && *length > CommandController::kMaxBodyBytes) return 413;
        if (!takenAsSent(request)) return 415;
    }
    return std::nullopt;
}

bool RequestGuard::closesAfterReply(const HttpRequest& request) {
    return request.version < 11 && request.fields.has("Transfer-Encoding");
}

std::optional<int> RequestGuard::refusal(const HttpRequest& request) const {
    const auto status = check(request);
    if (status == 403) {
        zef_server::loggers::webServer()->warn(fmt::format(
            "Request refused: {} {}, Host '{}', Origin '{}'", escapeForLog(request.method), escapeForLog(request.target),
            escapeForLog(request.fields.value("Host")), escapeForLog(request.fields.value("Origin"))));
    }
    return status;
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
