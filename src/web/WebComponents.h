#pragma once
// The HTTP machinery of one run of the web server: the listener, bound on the configured
// address when this is made (or taken over from the run before, at a reload), the request checks
// for where it is bound, and the connection layer (HttpServer) that serves the routes while `run`
// runs. A stop closes every connection but those whose request has arrived whole, which are
// answered, so no client holds up a stop; a reload keeps the listener open for the next run.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/AssembledConfig.h"
#include "config/ConfigParameters.h"
#include "web/CommandController.h"
#include "web/HtmlController.h"
#include "web/HttpServer.h"
#include "web/ListenerAddress.h"

namespace tarvel::zef_server {
class ZefServerContext;
struct HandedListener;
}

namespace tarvel::web_server {

class WebComponents {
public:
    /// Where a configuration value came from, when that is known.
    using OriginOf = std::function<std::optional<zef_server::startup::config::SourcedValue>(const std::string&)>;

    /// Takes over the listening socket that the pass before handed on at a reload (the context
    /// has it) where `ipAddress`, `ipVersion` and `tcpPort` give the same host, port and family
    /// as it was opened for: the connections waiting in its queue are served here, and so are
    /// the kept-alive connections handed along with it. Otherwise
    /// binds the listener on those values while the handed socket still listens (it closes once
    /// the new one listens); an address that no client could reach or of the other family than
    /// `ipVersion` is not tried. When that fails:
    /// - after a reload (the context has the pass before's listener), it goes on serving on the
    ///   handed socket, untouched, or binds where the server listened before, and logs why;
    /// - else, when some of those values came from the settings file, it binds with the next
    ///   weaker source's values instead, and logs why;
    /// - else std::runtime_error "Cannot listen on <host> port <port>: <reason>; " naming the
    ///   parameters at fault, their values and sources, and their command-line overrides; the
    ///   reason of a port in use is "the port is in use" on every system.
    /// A bad value raises as getListenerAddress does. `limits` other than the defaults are for
    /// tests. Tells the context where it listens.
    explicit WebComponents(std::shared_ptr<zef_server::ZefServerContext> context, ServingLimits limits = {});
    ~WebComponents();
    WebComponents(const WebComponents&) = delete;
    WebComponents& operator=(const WebComponents&) = delete;

    /// Where the endpoints go; kept until this is destroyed.
    Routes& routes() { return server->routes(); }
    /// POST "/rpc" to the command controller, GET and HEAD of any target to the HTML controller.
    static void addEndpoints(Routes& routes, std::shared_ptr<const CommandController> commands,
                             std::shared_ptr<const HtmlController> files);
    const ListenerAddress& address() const { return listenerAddress; }
    /// The port the listener is bound to (the system's choice for port 0).
    int port() const { return boundPort; }
    /// The address the listener is bound to, as the system reports it ("127.0.0.1", "::1");
    /// empty when it could not tell.
    const std::string& boundAddress() const { return bound; }
    /// The server that serves, for what it tells of its connections and threads.
    const HttpServer& serving() const { return *server; }
    /// The budget of the large bodies and replies, for the endpoints.
    const std::shared_ptr<RequestMemory>& requestMemory() const { return server->requestMemory(); }

    /// Serves on the calling thread while `serving` is true, looking at it at least every tenth
    /// of a second, after each command and when the context's serving wake is called. Returns
    /// once every connection has been closed or answered and every thread has ended;
    /// std::runtime_error when the listener fails on its own. A stop for a reload keeps the
    /// listening socket open and hands it on to the context for the next pass, with the
    /// connections that waited for a request.
    void run(const std::function<bool()>& serving);

private:
    struct ListenFailure {
        std::string reason;
        std::vector<zef_server::startup::config::ParameterId> parameters;  ///< the values at fault
        bool portInUse = false;
    };
    /// The listener values at fault that came from the settings file, with the next weaker
    /// source's; the others stay.
    struct Fallback {
        std::vector<zef_server::startup::config::ParameterId> names;
        nlohmann::json values = nlohmann::json::object();
        std::map<std::string, zef_server::startup::config::SourcedValue> origins;
    };

    /// Takes over `handed`, the listening socket the pass before handed on, when it was opened
    /// for the listener values of `values`; true when it did. Otherwise it stays with the caller
    /// (emptied when it cannot be taken over at all).
    bool takeOverListener(std::optional<zef_server::HandedListener>& handed,
                          const zef_server::startup::GetterBase& values);
    /// Serves on `handed`; false, and logged, when the system refuses it.
    bool adopt(zef_server::HandedListener& handed);
    /// listenWith while `handed` still listens, which is closed once the new listener listens;
    /// only where it holds the very port the new one wants is it closed first.
    std::optional<ListenFailure> listenBeside(std::optional<zef_server::HandedListener>& handed,
                                              const zef_server::startup::GetterBase& values);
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
    int boundPort = 0;
    std::string bound;
};

}  // namespace tarvel::web_server
