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

}  // namespace

bool RequestGuard::isPostRpc(const HttpRequest& request) {
    return request.method == "POST" && request.target.compare(0, request.target.find('?'), "/rpc") == 0;
}

namespace {

bool sameWord(const std::string& text, const std::string& word) {
    return std::equal(text.begin(), text.end(), word.begin(), word.end(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// A body length read one way here and another way by a server on the way ("abc" as 0, "+40" as
// 40, the first of two) is how a second request is smuggled in.
std::optional<std::uint64_t> clearLength(const HttpRequest& request, bool& clear) {
    std::optional<std::uint64_t> length;
    clear = true;
    for (const auto& [name, text] : request.fields.list) {
        if (!sameWord(name, "content-length")) continue;
        std::uint64_t value = 0;
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
            std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc() ||
            (length && *length != value)) {
            clear = false;
            return std::nullopt;
        }
        length = value;
    }
    return length;
}

// One coding, chunks: anything else leaves the body's end to be guessed (RFC 9112, 6.3).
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
    bool clear = true;
    const auto length = clearLength(request, clear);
    if (!clear) return 400;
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
        if (!codingIsClear(request)) return 400;
        // Refused on sight rather than read away first.
        if (length && *length > CommandController::kMaxBodyBytes) return 413;
        if (!takenAsSent(request)) return 415;
    }
    return std::nullopt;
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
