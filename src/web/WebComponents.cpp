#include "web/WebComponents.h"

#include <cstdint>
#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/ConnectionSocket.h"
#include "platform/ListeningSocket.h"
#include "server/Loggers.h"
#include "server/ZefServerContext.h"
#include "web/RequestGuard.h"
#include "web/RequestLog.h"

namespace tarvel::web_server {
namespace {

int socketFamily(AddressFamily family) {
    switch (family) {
        case AddressFamily::IPv4: return AF_INET;
        case AddressFamily::IPv6: return AF_INET6;
        case AddressFamily::Unspecified: break;
    }
    return AF_UNSPEC;
}

void logRequestError(const httplib::Request& request, std::exception_ptr error) {
    std::string what = "unknown exception";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    zef_server::loggers::webServer()->error(
        fmt::format("Request error: {} {}: {}", escapeForLog(request.method), escapeForLog(request.target), what));
}

}  // namespace

void WebComponents::prepareRouter(httplib::Server& router, const std::string& boundAddress) {
    // The library's own answer would carry the exception's text in a header.
    router.set_exception_handler(
        [](const httplib::Request& request, httplib::Response& response, std::exception_ptr error) {
            logRequestError(request, std::move(error));
            response.status = 500;
        });
    // An empty type stands for none: the library would add "text/plain" to a reply without one.
    router.set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
        if (response.has_header("Content-Type") && response.get_header_value("Content-Type").empty()) {
            response.headers.erase("Content-Type");
        }
    });
    RequestGuard::addTo(router, RequestGuard(boundAddress));
}

WebComponents::WebComponents(std::shared_ptr<zef_server::ZefServerContext> context, ServingLimits limits)
    : context(std::move(context)),
      listenerAddress(getListenerAddress(*this->context->getConfig())),
      server(std::make_unique<HttpServer>(limits)) {
    // Room for every connection served and waiting, beside the files the process has open
    // (a soft limit of 1024 is common): out of descriptors, the library's accept loop would
    // retry without looking at the stop condition.
    (void)platform::allowOpenSockets(limits.maxServing + limits.maxWaiting + 1024);
    server->set_address_family(socketFamily(listenerAddress.family));
    // The accept loop looks at the stop condition at least once a second.
    server->set_idle_interval(1, 0);
    // The last socket given here is the one that binds (the library tries one an address).
    server->set_socket_options([this](socket_t socket) {
        listeningSocket = static_cast<std::intptr_t>(socket);
        (void)platform::prepareListeningSocket(listeningSocket);
    });

    platform::clearSocketError();
    if (listenerAddress.port == 0) {
        boundPort = server->bind_to_any_port(listenerAddress.host);
    } else if (server->bind_to_port(listenerAddress.host, listenerAddress.port)) {
        boundPort = listenerAddress.port;
    } else {
        boundPort = -1;
    }
    if (boundPort <= 0) {
        const auto reason = platform::lastSocketError();
        throw std::runtime_error(fmt::format("Cannot listen on {} port {}{}", listenerAddress.host, listenerAddress.port,
                                             reason ? ": " + reason.message() : ""));
    }
    // A browser opens several connections at once, each carrying one request.
    (void)platform::widenListenQueue(listeningSocket);
    // Who may call is decided by where the socket listens, not by how the address was written
    // ("127.1", a name in the hosts file).
    int ignoredPort = 0;
    if (!platform::localAddress(listeningSocket, bound, ignoredPort)) bound.clear();
    prepareRouter(*server, bound);
}

WebComponents::~WebComponents() = default;

void WebComponents::run(const std::function<bool()>& serving) {
    // A stop asked for outside a request (an interrupt) ends the wait for connections at once.
    context->setServingWake([this] { server->closeListener(); });
    struct EmptyWake {
        zef_server::ZefServerContext& context;
        ~EmptyWake() { context.setServingWake(nullptr); }
    } emptyWake{*context};
    if (!server->serve(serving) && serving()) {
        throw std::runtime_error(fmt::format("The listener on {} port {} failed", listenerAddress.host, boundPort));
    }
}

}  // namespace tarvel::web_server
