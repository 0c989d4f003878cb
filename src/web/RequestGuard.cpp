/*
 * Judges a request by its head before any body is read: check runs its tests in the order its
 * declaration lists, each helper here reading one field or the target, and refusal wraps check to
 * log a 403. The constructor settles once whether the bound address is loopback and how a Host
 * would write it, which isOwnHost then compares against. takeTarget must already have set an
 * absolute-form target's authority aside, since check prefers that authority over the Host.
 */
#include "web/RequestGuard.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "base/Loggers.h"
#include "web/CommandController.h"
#include "web/ListenerAddress.h"
#include "web/Refusals.h"
#include "web/RequestLog.h"
#include "web/TargetPath.h"

namespace tarvel::web_server {

// The path is the target up to the first '?', or all of it when find gives npos: "/rpc?x=1"
// matches, "/rpc/x" and "/rpcx" do not. The method is compared case-sensitively.
bool RequestGuard::isPostRpc(const HttpRequest& request) {
    return request.method == "POST" && request.target.compare(0, request.target.find('?'), "/rpc") == 0;
}

namespace {

// Only `text` is lowered, so `word` must already be lower case. The four-iterator std::equal also
// needs equal lengths: "Chunked" matches "chunked", "chunked " does not.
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
    // A list in one field ("gzip, chunked") fails sameWord, and two fields fail the count, so both
    // are refused.
    const auto codings = request.fields.count("Transfer-Encoding");
    return codings == 0 || (codings == 1 && sameWord(request.fields.value("Transfer-Encoding"), "chunked"));
}

bool takenAsSent(const HttpRequest& request) {
    const auto codings = request.fields.count("Content-Encoding");
    return codings == 0 || (codings == 1 && sameWord(request.fields.value("Content-Encoding"), "identity"));
}

// The methods of HTTP (RFC 9110 9.3, and PATCH): a resource here may not take one of them (405),
// but any other is one the server does not know (501), CONNECT too, as it serves no tunnels.
bool isKnownMethod(const std::string& method) {
    // Compared exactly, so "get" or "Get" is unknown and gets 501 rather than 405.
    for (const char* known : {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE"}) {
        if (method == known) return true;
    }
    return false;
}

// What the target's path takes: "/rpc" its POST, every other path (a file) GET and HEAD, and
// "*" (the server as a whole) any of them.
const char* allowedMethods(const std::string& target) {
    if (target == "*") return "GET, HEAD, POST";
    // "/rpc?a" counts as "/rpc" and takes POST; "/rpc/a" is a file path and takes GET and HEAD.
    return target.compare(0, target.find('?'), "/rpc") == 0 ? "POST" : "GET, HEAD";
}

// Walks the ", "-separated list and compares each whole entry. For "HEAD" in "GET, HEAD", the
// entry "GET" fails, start moves past ", " to 5, and the rest "HEAD" matches. A prefix such as
// "GE" never matches, because the lengths differ.
bool allows(const std::string& allowed, const std::string& method) {
    std::size_t start = 0;
    for (;;) {
        const auto end = allowed.find(", ", start);
        if (allowed.compare(start, end == std::string::npos ? std::string::npos : end - start, method) == 0) return true;
        if (end == std::string::npos) return false;
        start = end + 2;
    }
}

HttpReply notAllowed(const HttpRequest& request) {
    const std::string allowed = allowedMethods(request.target);
    auto reply = refusalReply(405, "Method not allowed: " + quotedForReply(request.method) + "; " +
                                  (request.target == "*" ? "the server" : "this path") + " takes " + allowed);
    reply.fields.add("Allow", allowed);
    return reply;
}

}  // namespace

// An IPv6 address contains ':', so "::1" becomes "[::1]" to match how a Host writes it. An empty
// address leaves boundHost empty, which isOwnHost then never compares.
RequestGuard::RequestGuard(const std::string& boundAddress)
    : loopbackOnly(boundAddress.empty() || isLoopbackAddress(boundAddress)),
      boundHost(boundAddress.find(':') == std::string::npos ? boundAddress : "[" + boundAddress + "]") {}

std::optional<HttpReply> RequestGuard::check(const HttpRequest& request) const {
    // Tested first: a request whose body end is unclear would have that body read as the next
    // request.
    if (!codingIsClear(request)) {
        const auto coding = request.fields.value("Transfer-Encoding");
        return refusalReply(400, "Transfer-Encoding not supported: " + quotedForReply(coding));
    }
    if (!isKnownMethod(request.method)) {
        return refusalReply(501, "Method not implemented: " + quotedForReply(request.method));
    }
    if (!isOriginForm(request.target) && !(request.target == "*" && request.method == "OPTIONS")) {
        return refusalReply(400, "Request target not a path: " + quotedForReply(request.target));
    }
    const auto hosts = request.fields.count("Host");
    if (hosts > 1) return refusalReply(400, "More than one Host header");
    if (hosts == 0 && request.version >= 11) return refusalReply(400, "No Host header");
    // An authority that takeTarget took from an absolute-form target wins over the Host field.
    const auto host = request.authority.empty() ? request.fields.value("Host") : request.authority;
    if (loopbackOnly && !isOwnHost(host)) return refusalReply(403, "Host not allowed: " + quotedForReply(host));
    if (RequestGuard::isPostRpc(request) && request.fields.has("Origin")) {
        if (request.fields.count("Origin") != 1) return refusalReply(403, "More than one Origin header");
        const auto origin = request.fields.value("Origin");
        if (origin != "http://" + host) return refusalReply(403, "Origin not allowed: " + quotedForReply(origin));
    }
    // Placed after the Host and Origin tests, so a request from a foreign Host gets 403, not the
    // Allow list.
    if (!allows(allowedMethods(request.target), request.method)) return notAllowed(request);
    if (RequestGuard::isPostRpc(request)) {
        // Refused on sight rather than read away first.
        const auto length = declaredLength(request);
        // Only a declared length can be judged here; the size of a chunked body is not known from
        // its head.
        if (length && *length > CommandController::kMaxBodyBytes) return bodyTooLarge();
        if (!takenAsSent(request)) {
            const auto coding = request.fields.value("Content-Encoding");
            return refusalReply(415, "Content-Encoding not supported: " + quotedForReply(coding));
        }
    }
    return std::nullopt;
}

void RequestGuard::takeTarget(HttpRequest& request) {
    auto absolute = readAbsoluteTarget(request.target);
    if (!absolute) return;
    request.authority = std::move(absolute->authority);
    request.target = std::move(absolute->target);
}

bool RequestGuard::closesAfterReply(const HttpRequest& request) {
    return request.version < 11 && request.fields.has("Transfer-Encoding");
}

std::optional<HttpReply> RequestGuard::refusal(const HttpRequest& request) const {
    auto refused = check(request);
    // Only 403s are logged. The fields are escaped because a client may put any byte in them.
    if (refused && refused->status == 403) {
        zef_server::loggers::webServer()->warn(fmt::format(
            "Request refused: {} {}, Host '{}', Origin '{}'", escapeForLog(request.method), escapeForLog(request.target),
            escapeForLog(request.fields.value("Host")), escapeForLog(request.fields.value("Origin"))));
    }
    return refused;
}

// Splits the host into a name and an optional port. "[::1]:8000" gives "[::1]" and ":8000", and
// "localhost:80" gives "localhost" and ":80". An unbracketed "::1" gives an empty name with rest
// "::1", whose second ':' fails the digit test.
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
    // The rest must be ':' followed by digits only. A bare ":" passes as an empty port; ":8a" or
    // "[::1]x" is refused.
    if (!rest.empty() && (rest.front() != ':' || rest.find_first_not_of("0123456789", 1) != std::string::npos)) {
        return false;
    }
    return isLocalhostName(name) || name == "127.0.0.1" || name == "[::1]" || (!boundHost.empty() && name == boundHost);
}

}  // namespace tarvel::web_server
