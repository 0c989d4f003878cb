#pragma once
// What any web page in the user's browser could otherwise make the server do: POST "/rpc" from
// another site (a text body needs no preflight), or read replies through a DNS name rebound to
// this machine. The server's own pages and tools that send no Origin (curl, scripts) pass. Also
// refused: a request whose body's end cannot be told for sure, one HTTP/1.1 does not allow
// (RFC 9112 3.2: the Host, the form of the target), and methods a path does not take. Each
// refusal is a reply that says why (Refusals.h).

#include <optional>
#include <string>

#include "web/HttpMessage.h"

namespace tarvel::web_server {

class RequestGuard {
public:
    /// For a server whose listening socket is bound to `boundAddress`, as the system reports it
    /// ("127.0.0.1", "::1", "0.0.0.0"). When that is a loopback address only this machine can
    /// connect, so a Host other than one naming this machine comes from a name made to point here.
    /// An empty address (the system could not tell) counts as a loopback one.
    explicit RequestGuard(const std::string& boundAddress);

    /// The reply to refuse the request with, judged on its head alone as the HTTP parser took
    /// it (which refuses a Content-Length that is not one clear number) and takeTarget left it,
    /// or nothing; in this order:
    /// - 400 for a Transfer-Encoding other than "chunked" alone, whatever the method;
    /// - 501 for a method no resource here could take (CONNECT, "get"): not GET, HEAD, POST, PUT,
    ///   DELETE, PATCH, OPTIONS or TRACE;
    /// - 400 for a target not in origin form ("t.txt", "*" but for OPTIONS), for HTTP/1.1
    ///   without Host, and for two Host fields;
    /// - 403 while the bound address is a loopback address, unless isOwnHost holds for the host
    ///   (an absolute-form target's authority, else the Host);
    /// - 403 for POST "/rpc" with an Origin other than "http://" + that host ("null" included);
    /// - 405 for a method the path does not take, with Allow: POST for "/rpc", GET and HEAD
    ///   for any other path (a file), all three for "*";
    /// - for POST "/rpc", 413 for a Content-Length over CommandController::kMaxBodyBytes, and 415
    ///   for a Content-Encoding other than "identity" (bodies are taken as they are sent).
    /// A POST "/rpc" with neither Content-Length nor Transfer-Encoding has an empty body.
    std::optional<HttpReply> check(const HttpRequest& request) const;
    /// The same, with a 403 logged as a warning with the method, target, Host and Origin.
    std::optional<HttpReply> refusal(const HttpRequest& request) const;

    /// An absolute-form target ("http://127.0.0.1:8000/a.js") is taken as its origin-form part,
    /// its authority kept as the request's; any other is left as it is.
    static void takeTarget(HttpRequest& request);

    /// "localhost" (any case), "127.0.0.1", "[::1]" or the bound address ("127.0.0.2",
    /// "[::1]"), each alone or with ":" and a port.
    bool isOwnHost(const std::string& host) const;

    /// HTTP/1.0 with a Transfer-Encoding: whatever the client asks, the connection ends after
    /// the reply (a server on the way may have read the body otherwise).
    static bool closesAfterReply(const HttpRequest& request);
    /// POST of "/rpc", a query after it or not: the JSON-RPC endpoint.
    static bool isPostRpc(const HttpRequest& request);

private:
    bool loopbackOnly;
    std::string boundHost;  ///< the bound address as a Host names it: IPv6 in brackets
};

}  // namespace tarvel::web_server
