#pragma once
// The HTTP machinery of one run of the web server: the listener, bound on the configured
// address when this is made, the router with the request checks, and the connection pool (a
// thread per connection served, at most ServingLimits::maxServing at once) that serves while
// `run` runs. Each connection serves one request, and a stop drops every request still arriving,
// so no client holds up a stop; a request received whole is answered.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <httplib.h>

#include "web/HttpServer.h"
#include "web/ListenerAddress.h"

namespace tarvel::zef_server {
class ZefServerContext;
}

namespace tarvel::web_server {

class WebComponents {
public:
    /// Binds the listener on `ipAddress`, `ipVersion` and `tcpPort`. A listener that cannot be
    /// opened is std::runtime_error; a bad value raises as getListenerAddress does. `limits`
    /// other than the defaults are for tests.
    explicit WebComponents(std::shared_ptr<zef_server::ZefServerContext> context, ServingLimits limits = {});
    ~WebComponents();
    WebComponents(const WebComponents&) = delete;
    WebComponents& operator=(const WebComponents&) = delete;

    /// What every request of a run meets ahead of the endpoints, for a listener bound to
    /// `boundAddress` (numeric): the request checks (RequestGuard), no exception text in a
    /// reply, no type the library would add on its own.
    static void prepareRouter(httplib::Server& router, const std::string& boundAddress);

    /// Where the endpoints go; the router keeps what they hold until this is destroyed.
    httplib::Server& router() { return *server; }
    const ListenerAddress& address() const { return listenerAddress; }
    /// The port the listener is bound to (the system's choice for port 0).
    int port() const { return boundPort; }
    /// The address the listener is bound to, as the system reports it ("127.0.0.1", "::1");
    /// empty when it could not tell.
    const std::string& boundAddress() const { return bound; }
    /// Threads serving connections or waiting for the next one.
    std::size_t connectionThreads() const { return server->connectionThreads(); }
    std::size_t waitingConnections() const { return server->waitingConnections(); }

    /// Serves on the calling thread while `serving` is true, looking at it at least once a second,
    /// when a connection arrives and when the context's serving wake is called. Returns once the
    /// listener is closed and every connection thread has ended; std::runtime_error when the
    /// listener fails on its own.
    void run(const std::function<bool()>& serving);

private:
    std::shared_ptr<zef_server::ZefServerContext> context;
    ListenerAddress listenerAddress;
    std::unique_ptr<HttpServer> server;
    std::intptr_t listeningSocket = -1;
    int boundPort = 0;
    std::string bound;
};

}  // namespace tarvel::web_server
