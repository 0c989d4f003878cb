#pragma once
// The HTTP machinery of one run of the web server: the listener, bound on the configured
// address when this is made, the router with the request checks, and the connection handler
// (one thread per connection) that serves while `run` runs. Each connection serves one request,
// so no idle connection holds up a stop.

#include <functional>
#include <memory>

#include <httplib.h>

#include "web/ListenerAddress.h"

namespace tarvel::zef_server {
class ZefServerContext;
}

namespace tarvel::web_server {

class WebComponents {
public:
    /// Binds the listener on `ipAddress`, `ipVersion` and `tcpPort`. A listener that cannot be
    /// opened is std::runtime_error; a bad value raises as getListenerAddress does.
    explicit WebComponents(std::shared_ptr<zef_server::ZefServerContext> context);
    ~WebComponents();
    WebComponents(const WebComponents&) = delete;
    WebComponents& operator=(const WebComponents&) = delete;

    /// Where the endpoints go; the router keeps what they hold until this is destroyed.
    httplib::Server& router() { return *server; }
    const ListenerAddress& address() const { return listenerAddress; }
    /// The port the listener is bound to (the system's choice for port 0).
    int port() const { return boundPort; }

    /// Serves on the calling thread while `serving` is true, looking at it at least once a second
    /// and when a connection arrives. Returns once the listener is closed and every connection
    /// thread has ended; std::runtime_error when the listener fails on its own.
    void run(const std::function<bool()>& serving);

private:
    std::shared_ptr<zef_server::ZefServerContext> context;
    ListenerAddress listenerAddress;
    std::unique_ptr<httplib::Server> server;
    int boundPort = 0;
};

}  // namespace tarvel::web_server
