#include "web/WebComponents.h"

#include <cstdint>
#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/ListeningSocket.h"
#include "server/Loggers.h"
#include "server/ZefServerContext.h"
#include "web/ConnectionThreads.h"
#include "web/RequestGuard.h"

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
    zef_server::loggers::webServer()->error(fmt::format("Request error: {} {}: {}", request.method, request.target, what));
}

}  // namespace

WebComponents::WebComponents(std::shared_ptr<zef_server::ZefServerContext> context)
    : context(std::move(context)),
      listenerAddress(getListenerAddress(*this->context->getConfig())),
      server(std::make_unique<httplib::Server>()) {
    server->set_address_family(socketFamily(listenerAddress.family));
    server->set_socket_options(
        [](socket_t socket) { (void)platform::prepareListeningSocket(static_cast<std::intptr_t>(socket)); });
    // One request per connection, and a connection that sends nothing is closed after a second:
    // nothing idle keeps a stop waiting, and nothing left unread is taken for a request.
    server->set_keep_alive_max_count(1);
    server->set_keep_alive_timeout(1);
    server->set_idle_interval(1, 0);
    // The library's own answer would carry the exception's text in a header.
    server->set_exception_handler(
        [](const httplib::Request& request, httplib::Response& response, std::exception_ptr error) {
            logRequestError(request, std::move(error));
            response.status = 500;
        });
    // An empty type stands for none: the library would add "text/plain" to a reply without one.
    server->set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
        if (response.has_header("Content-Type") && response.get_header_value("Content-Type").empty()) {
            response.headers.erase("Content-Type");
        }
    });
    RequestGuard::addTo(*server, RequestGuard(listenerAddress.isLoopback()));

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
}

WebComponents::~WebComponents() = default;

void WebComponents::run(const std::function<bool()>& serving) {
    server->new_task_queue = [this, serving] {
        return new ConnectionThreads(serving, [this] { server->stop(); });
    };
    if (!server->listen_after_bind() && serving()) {
        throw std::runtime_error(fmt::format("The listener on {} port {} failed", listenerAddress.host, boundPort));
    }
}

}  // namespace tarvel::web_server
