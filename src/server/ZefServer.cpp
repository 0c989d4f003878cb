#include "server/ZefServer.h"

#include <system_error>

#include "server/CliCommands.h"
#include "server/ConfigFileValues.h"
#include "server/ConfigLoader.h"
#include "server/Logging.h"
#include "server/RunWebServer.h"
#include "server/ZefServerError.h"

namespace tarvel::zef_server {

ZefServer::ZefServer(int argc, const char* const* argv)
    : cliParser(std::make_shared<startup::CliParser>(argc, argv)),
      state(std::make_shared<ZefServerState>()),
      context(std::make_shared<ZefServerContext>(state)) {}

void ZefServer::init() {
    state->set(ZefServerStateId::NOT_READY);
    if (!startup::runCliCommands(cliParser)) return;
    const auto config = startup::config::loadConfig({cliParser, startup::config::kConfigSection});
    initLogging(config);
    context->setConfig(config);
    if (startup::runCliPostCommands({cliParser, context})) state->set(ZefServerStateId::READY);
}

void ZefServer::run() {
    if (state->get() != ZefServerStateId::READY) {
        throw std::system_error(make_error_code(ZefServerError::SERVER_NOT_READY));
    }
    web_server::runWebServer(context);
}

}  // namespace tarvel::zef_server
