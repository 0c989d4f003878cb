#pragma once
// What any web page in the user's browser could otherwise make the server do: POST "/rpc" from
// another site (a text body needs no preflight), or read replies through a DNS name rebound to
// this machine. The server's own pages and tools that send no Origin (curl, scripts) pass. Also
// refused: a request whose body length cannot be told for sure, and methods no endpoint answers.

#include <optional>
#include <string>

#include <httplib.h>

namespace tarvel::web_server {

class RequestGuard {
public:
    /// For a server whose listening socket is bound to `boundAddress`, as the system reports it
    /// ("127.0.0.1", "::1", "0.0.0.0"). When that is a loopback address only this machine can
    /// connect, so a Host other than one naming this machine comes from a name made to point here.
    /// An empty address (the system could not tell) counts as a loopback one.
    explicit RequestGuard(const std::string& boundAddress);

    /// Adds the checks to the router, ahead of the endpoints and ahead of "100 Continue". A
    /// refused request gets its status with nothing read of its body; the server closes every
    /// connection after one request, so an unread body is never taken for a request. A 403 is
    /// logged as a warning with the method, target, Host and Origin.
    static void addTo(httplib::Server& router, RequestGuard guard);

    /// The status to refuse the request with, or nothing:
    /// - 400 for a Content-Length that is not all digits, or two that differ;
    /// - 403 while the bound address is a loopback address, unless there is one Host and
    ///   isOwnHost holds for it;
    /// - 403 for POST "/rpc" with an Origin other than "http://" + Host ("null" included);
    /// - 404, before a body is read, for anything but GET, HEAD and POST "/rpc" (no endpoint
    ///   would answer it otherwise);
    /// - for POST "/rpc", 400 for a Transfer-Encoding other than "chunked" alone, and 413 for a
    ///   Content-Length over CommandController::kMaxBodyBytes.
    /// A POST "/rpc" that passes with neither Content-Length nor Transfer-Encoding is given
    /// "Content-Length: 0" by the router's check: its body is empty.
    std::optional<int> check(const httplib::Request& request) const;

    /// "localhost" (any case), "127.0.0.1", "[::1]" or the bound address ("127.0.0.2",
    /// "[::1]"), each alone or with ":" and a port.
    bool isOwnHost(const std::string& host) const;

private:
    bool loopbackOnly;
    std::string boundHost;  ///< the bound address as a Host names it: IPv6 in brackets
};

}  // namespace tarvel::web_server
