#pragma once
// The HTTP machinery of one run of the web server: the listener, bound on the configured
// address when this is made, the router with the request checks, and the connection pool (a
// thread per connection served, at most ServingLimits::maxServing still arriving at once) that
// serves while `run` runs. Each connection serves one request, and a stop drops every request
// still arriving, so no client holds up a stop; a request received whole is answered.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "server/AssembledConfig.h"
#include "server/ConfigParameters.h"
#include "web/HttpServer.h"
#include "web/ListenerAddress.h"

namespace tarvel::zef_server {
class ZefServerContext;
}

namespace tarvel::web_server {

class WebComponents {
public:
    /// Where a configuration value came from, when that is known.
    using OriginOf = std::function<std::optional<zef_server::startup::config::SourcedValue>(const std::string&)>;

    /// Binds the listener on `ipAddress`, `ipVersion` and `tcpPort`; an address that no client
    /// could reach or of the other family than `ipVersion` is not tried. When that fails:
    /// - after a reload (the context has the pass before's listener), it binds where the server
    ///   listened before, and logs why;
    /// - else, when some of those values came from the settings file, it binds with the next
    ///   weaker source's values instead, and logs why;
    /// - else std::runtime_error "Cannot listen on <host> port <port>: <reason>; " naming the
    ///   parameters at fault, their values and sources, and their command-line overrides.
    /// A bad value raises as getListenerAddress does. `limits` other than the defaults are for
    /// tests. Tells the context where it listens.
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
    std::size_t arrivingConnections() const { return server->arrivingConnections(); }
    std::size_t longCommands() const { return server->longCommands(); }
    /// The budget of the large bodies and replies, for the endpoints.
    const std::shared_ptr<RequestMemory>& requestMemory() const { return server->requestMemory(); }

    /// Serves on the calling thread while `serving` is true, looking at it at least every
    /// ServingLimits::tendInterval, when a connection arrives and when the context's serving wake
    /// is called. Returns once the listener is closed and every connection thread has ended;
    /// std::runtime_error when the listener fails on its own.
    void run(const std::function<bool()>& serving);

private:
    struct ListenFailure {
        std::string reason;
        std::vector<zef_server::startup::config::ParameterId> parameters;  ///< the values at fault
    };
    /// The listener values at fault that came from the settings file, with the next weaker
    /// source's; the others stay.
    struct Fallback {
        std::vector<zef_server::startup::config::ParameterId> names;
        nlohmann::json values = nlohmann::json::object();
        std::map<std::string, zef_server::startup::config::SourcedValue> origins;
    };

    /// Binds with the listener values of `values`; what went wrong, when something did.
    std::optional<ListenFailure> listenWith(const zef_server::startup::GetterBase& values);
    std::optional<ListenFailure> bind(const ListenerAddress& address);
    std::string failureMessage(const ListenFailure& failure, const zef_server::startup::GetterBase& values,
                               const OriginOf& origins) const;
    static std::optional<Fallback> weakerThanSettings(const zef_server::startup::config::AssembledConfig* assembled,
                                                      const ListenFailure& failure);

    std::shared_ptr<zef_server::ZefServerContext> context;
    ListenerAddress listenerAddress;
    std::unique_ptr<HttpServer> server;
    std::intptr_t listeningSocket = -1;
    int boundPort = 0;
    std::string bound;
    bool ran = false;
};

}  // namespace tarvel::web_server
