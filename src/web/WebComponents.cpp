#include "web/WebComponents.h"

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/Loggers.h"
#include "config/ConfigParameters.h"
#include "config/ListenValues.h"
#include "platform/ListeningSocket.h"
#include "server/ZefServerContext.h"
#include "web/RequestGuard.h"

namespace tarvel::web_server {
namespace {

namespace config = zef_server::startup::config;

// "tcpPort '8000' from the default, ipAddress ..." for the parameters.
std::string valuesText(const std::vector<config::ParameterId>& ids, const zef_server::startup::GetterBase& values,
                       const WebComponents::OriginOf& origins) {
    std::vector<std::string> texts;
    for (const auto id : ids) {
        const auto name = config::parameterName(id);
        auto text = fmt::format("{} '{}'", name, values.getValue(name));
        if (const auto origin = origins(name)) text += " from " + config::sourceText(*origin);
        texts.push_back(std::move(text));
    }
    return fmt::format("{}", fmt::join(texts, ", "));
}

void reportFallback(const std::string& message) {
    zef_server::loggers::cout()->warn(message);
    zef_server::loggers::webServer()->error(message);
}

}  // namespace

WebComponents::WebComponents(std::shared_ptr<zef_server::ZefServerContext> context, ServingLimits limits)
    : context(std::move(context)), server(std::make_unique<HttpServer>(limits)) {
    const auto config = this->context->getConfig();
    const auto* assembled = dynamic_cast<const config::AssembledConfig*>(config.get());
    const OriginOf origins = [assembled](const std::string& name) {
        return assembled ? assembled->origin(name) : std::nullopt;
    };
    auto handed = this->context->takeHandedListener();
    if (takeOverListener(handed, *config)) {
        // Listening all along: nothing was refused while the passes changed.
    } else if (const auto failure = listenBeside(handed, *config)) {
        const auto message = failureMessage(*failure, *config, origins);
        if (const auto previous = this->context->previousListener()) {
            // A reload whose values cannot be listened on keeps the listener the server had:
            // untouched where it is still open, else bound again.
            reportFallback(fmt::format("{}; listening on {} port {} as before the reload", message, previous->address,
                                       previous->port));
            const bool v6 = previous->address.find(':') != std::string::npos;
            listenerAddress = {previous->address, static_cast<std::uint16_t>(previous->port),
                               v6 ? platform::IpFamily::IPv6 : platform::IpFamily::IPv4};
            if (!(handed && adopt(*handed)) && bind(listenerAddress)) throw std::runtime_error(message);
        } else if (const auto weaker = weakerThanSettings(assembled, *failure)) {
            // A start does not fail for a value the settings hold (the one source callers write):
            // the next weaker source's value serves instead.
            const config::GetterJoint fallback({config, std::make_shared<config::GetterJson>(weaker->values)});
            const OriginOf fallbackOrigins = [&](const std::string& name) {
                const auto found = weaker->origins.find(name);
                return found != weaker->origins.end() ? std::optional(found->second) : origins(name);
            };
            reportFallback(fmt::format("{}; listening with {} instead", message,
                                       valuesText(weaker->names, fallback, fallbackOrigins)));
            if (const auto second = listenWith(fallback)) {
                throw std::runtime_error(failureMessage(*second, fallback, fallbackOrigins));
            }
        } else {
            throw std::runtime_error(message);
        }
    }
    // Who may call is decided by where the socket listens, not by how the address was written
    // ("127.1", a name in the hosts file).
    bound = server->boundAddress();
    server->setGuard(RequestGuard(bound));
    if (!bound.empty()) this->context->setListener({bound, boundPort});
}

bool WebComponents::takeOverListener(std::optional<zef_server::HandedListener>& handed,
                                     const zef_server::startup::GetterBase& values) {
    if (!handed) return false;
    const auto wanted = getListenerAddress(values);
    // Other values are listened on anew (listenBeside), and the connections handed along close
    // with the old listener: their clients reached the old address, which they would go on using.
    if (wanted.host != handed->host || wanted.port != handed->port || wanted.family != handed->family) return false;
    if (!adopt(*handed)) {
        handed.reset();
        return false;
    }
    listenerAddress = wanted;
    return true;
}

bool WebComponents::adopt(zef_server::HandedListener& handed) {
    if (const auto error = server->adopt(handed.socket.get(), handed.ipv6)) {
        zef_server::loggers::webServer()->warn("The listener of the last pass cannot be taken over: {}", error.message());
        return false;
    }
    (void)handed.socket.release();
    for (auto& connection : handed.connections) server->adoptConnection(std::move(connection), handed.ipv6);
    handed.connections.clear();
    boundPort = server->port();
    return true;
}

std::optional<WebComponents::ListenFailure> WebComponents::listenBeside(std::optional<zef_server::HandedListener>& handed,
                                                                        const zef_server::startup::GetterBase& values) {
    auto failure = listenWith(values);
    // The listener of the last pass may be what holds the port (the same port on an address
    // that overlaps): closed, it is tried once more. Any other failure leaves it listening.
    const auto previous = context->previousListener();
    if (failure && failure->portInUse && handed && previous && listenerAddress.port == previous->port) {
        handed.reset();
        failure = listenWith(values);
    }
    if (!failure) handed.reset();
    return failure;
}

std::optional<WebComponents::ListenFailure> WebComponents::listenWith(const zef_server::startup::GetterBase& values) {
    listenerAddress = getListenerAddress(values);
    const auto ipAddress = values.getValue(config::parameterName(config::ParameterId::ipAddress));
    const auto ipVersion = values.getValue(config::parameterName(config::ParameterId::ipVersion));
    if (const auto problem = config::listenAddressProblem(ipAddress, ipVersion)) {
        return ListenFailure{*problem, {config::ParameterId::ipAddress, config::ParameterId::ipVersion}};
    }
    return bind(listenerAddress);
}

std::optional<WebComponents::ListenFailure> WebComponents::bind(const ListenerAddress& address) {
    const auto resolved = platform::listenAddressesOf(address.host, address.family);
    // The resolver's own words for a name that does not resolve.
    if (!resolved.error.empty()) return ListenFailure{resolved.error, {config::ParameterId::ipAddress}};
    const auto error = server->listen(resolved.found, address.port);
    if (!error) {
        boundPort = server->port();
        return std::nullopt;
    }
    switch (platform::listenErrorOf(error)) {
        case platform::ListenError::ADDRESS_IN_USE:
            // In words of its own: a system may have none for the code (wine has none for Windows').
            return ListenFailure{"the port is in use", {config::ParameterId::tcpPort}, true};
        case platform::ListenError::ACCESS_DENIED:  // a port below 1024 without the privilege
            return ListenFailure{error.message(), {config::ParameterId::tcpPort}};
        case platform::ListenError::ADDRESS_NOT_AVAILABLE:
            return ListenFailure{error.message(), {config::ParameterId::ipAddress}};
        case platform::ListenError::OTHER: break;
    }
    return ListenFailure{error ? error.message() : "the system refused",
                         {config::ParameterId::ipAddress, config::ParameterId::tcpPort}};
}

std::string WebComponents::failureMessage(const ListenFailure& failure, const zef_server::startup::GetterBase& values,
                                          const OriginOf& origins) const {
    std::vector<std::string> names;
    for (const auto id : failure.parameters) names.push_back(config::parameterName(id));
    return fmt::format("Cannot listen on {} port {}: {}; {} ({})", listenerAddress.host, listenerAddress.port,
                       failure.reason, valuesText(failure.parameters, values, origins),
                       config::commandLineAdvice(names));
}

std::optional<WebComponents::Fallback> WebComponents::weakerThanSettings(const config::AssembledConfig* assembled,
                                                                         const ListenFailure& failure) {
    if (assembled == nullptr) return std::nullopt;
    Fallback fallback;
    // An address that cannot be listened on says nothing against the port beside it.
    for (const auto id : failure.parameters) {
        const auto name = config::parameterName(id);
        const auto origin = assembled->origin(name);
        if (!origin || origin->source != config::ConfigSource::SETTINGS_FILE) continue;
        const auto weaker = assembled->weaker(name);
        if (!weaker) continue;
        fallback.names.push_back(id);
        fallback.values[name] = weaker->value;
        fallback.origins.emplace(name, *weaker);
    }
    if (fallback.names.empty()) return std::nullopt;
    return fallback;
}

WebComponents::~WebComponents() = default;

void WebComponents::addEndpoints(Routes& routes, std::shared_ptr<const CommandController> commands,
                                 std::shared_ptr<const HtmlController> files) {
    routes.rpc = [commands = std::move(commands)](std::string body, const std::function<bool()>& mayRunLong) {
        return commands->rpc(std::move(body), mayRunLong);
    };
    routes.file = [files = std::move(files)](const HttpRequest& request) { return files->get(request.target); };
}

void WebComponents::run(const std::function<bool()>& serving) {
    // A stop asked for outside a request (an interrupt) is seen at once.
    context->setServingWake([this] { server->wake(); });
    struct EmptyWake {
        zef_server::ZefServerContext& context;
        ~EmptyWake() { context.setServingWake(nullptr); }
    } emptyWake{*context};
    // At a reload the listening socket stays open for the next pass; at a stop it closes.
    server->handOverListenerWhen(
        [state = context->getState()] { return state->get() == zef_server::ZefServerStateId::RELOAD; });
    if (!server->serve(serving) && serving()) {
        throw std::runtime_error(fmt::format("The listener on {} port {} failed", listenerAddress.host, boundPort));
    }
    auto kept = server->takeListener();
    // Without the listener, its connections close here: no next pass would serve them.
    auto connections = server->takeConnections();
    if (kept.held() && !bound.empty()) {
        context->handOnListener(zef_server::HandedListener{std::move(kept), listenerAddress.host, listenerAddress.port,
                                                          listenerAddress.family, bound.find(':') != std::string::npos,
                                                          std::move(connections)});
    }
}

}  // namespace tarvel::web_server
