/*
 * Runs one serving pass. It builds the web components, which open or take over the listener, and
 * routes RPC and file requests to controllers, the files served from the configured app folder. It
 * reports where it listens and serves until the context stops asking to keep serving. The
 * components live in an inner scope, so they and the controllers they hold are gone before this
 * function drops its own command manager reference and logs the stop.
 */
#include "web/RunWebServer.h"

#include <fmt/format.h>

#include "base/Loggers.h"
#include "config/ConfigParameters.h"
#include "helpers/Files.h"
#include "server/ZefServerContext.h"
#include "web/AddressToOpen.h"
#include "web/AppFolderNotice.h"
#include "web/CommandController.h"
#include "web/HtmlController.h"
#include "web/WebComponents.h"

namespace tarvel::web_server {

void runWebServer(std::shared_ptr<zef_server::ZefServerContext> context) {
    namespace config = zef_server::startup::config;
    const auto& log = zef_server::loggers::webServer();

    log->trace("Started");
    auto commandManager = context->getCommandManager();
    {
        WebComponents components(context);
        const auto webRoot =
            helpers::utf8ToPath(context->getConfig()->getValue(config::parameterName(config::ParameterId::zefAppFolder)));
        WebComponents::addEndpoints(components.routes(), std::make_shared<CommandController>(commandManager),
                     std::make_shared<HtmlController>(webRoot));

        const auto running = fmt::format("Running on port {}", components.port());
        zef_server::loggers::cout()->info(running);
        log->info(running);
        // Printed only when the context holds a listener, which the components set once their
        // socket is bound.
        if (const auto listener = context->listener()) {
            const auto open =
                fmt::format("Open {} in the browser", addressToOpen(listener->address, listener->port));
            zef_server::loggers::cout()->info(open);
            log->info(open);
        }
        if (const auto notice = appFolderNotice(webRoot)) {
            zef_server::loggers::cout()->warn(*notice);
            log->warn(*notice);
        }

        components.run([context] { return context->keepServing(); });
    }
    commandManager.reset();
    log->trace("Stopped");
}

}  // namespace tarvel::web_server
