#pragma once
// What any web page in the user's browser could otherwise make the server do: POST "/rpc" from
// another site (a text body needs no preflight), or read replies through a DNS name rebound to
// this machine. The server's own pages and tools that send no Origin (curl, scripts) pass.

#include <optional>
#include <string>

#include <httplib.h>

namespace tarvel::web_server {

class RequestGuard {
public:
    /// `loopbackOnly`: the server listens on a loopback address, so every Host but localhost,
    /// 127.0.0.1 and [::1] comes from a name that was made to point here.
    explicit RequestGuard(bool loopbackOnly);

    /// Adds the checks to the router, ahead of the endpoints. A refused request gets its status
    /// with nothing read of its body; the server closes every connection after one request, so
    /// an unread body is never taken for a request.
    static void addTo(httplib::Server& router, RequestGuard guard);

    /// The status to refuse the request with, or nothing:
    /// - 403 while `loopbackOnly`, unless there is one Host and it names one of the three
    ///   (any port);
    /// - 403 for POST "/rpc" with an Origin other than "http://" + Host ("null" included);
    /// - 404, before a body is read, for anything but GET, HEAD and POST "/rpc" (no endpoint
    ///   would answer it otherwise).
    std::optional<int> check(const httplib::Request& request) const;

    /// "localhost", "127.0.0.1" or "[::1]", each alone or with ":" and a port.
    static bool isLoopbackHost(const std::string& host);

private:
    bool loopbackOnly;
};

}  // namespace tarvel::web_server
