#pragma once
// What any web page in the user's browser could otherwise make the server do: POST "/rpc" from
// another site (a text body needs no preflight), or read replies through a DNS name rebound to
// this machine. The server's own pages and tools that send no Origin (curl, scripts) pass. Also
// refused: a request whose body's end cannot be told for sure, and methods no endpoint answers.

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

    /// The status to refuse the request with, judged on its head alone as the HTTP parser took
    /// it (which refuses a Content-Length that is not one clear number), or nothing:
    /// - 400 for a Transfer-Encoding other than "chunked" alone, whatever the method;
    /// - 403 while the bound address is a loopback address, unless there is one Host and
    ///   isOwnHost holds for it;
    /// - 403 for POST "/rpc" with an Origin other than "http://" + Host ("null" included);
    /// - 404 for anything but GET, HEAD and POST "/rpc" (no endpoint would answer it);
    /// - for POST "/rpc", 413 for a Content-Length over CommandController::kMaxBodyBytes, and 415
    ///   for a Content-Encoding other than "identity" (bodies are taken as they are sent).
    /// A POST "/rpc" with neither Content-Length nor Transfer-Encoding has an empty body.
    std::optional<int> check(const HttpRequest& request) const;
    /// The same, with a 403 logged as a warning with the method, target, Host and Origin.
    std::optional<int> refusal(const HttpRequest& request) const;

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
