#include "server/ZefServer.h"

#include <system_error>

#include "base/ZefServerError.h"
#include "config/ConfigFileValues.h"
#include "config/ConfigParameters.h"
#include "config/Logging.h"
#include "dd_repository/DDRepo.h"
#include "helpers/Files.h"
#include "server/CliCommands.h"
#include "server/CliNames.h"
#include "server/ConfigLoader.h"
#include "server/StartupNotes.h"

namespace tarvel::zef_server {

ZefServer::ZefServer(int argc, const char* const* argv)
    : cliParser(std::make_shared<startup::CliParser>(argc, argv)),
      state(std::make_shared<ZefServerState>()),
      context(std::make_shared<ZefServerContext>(state)) {}

void ZefServer::init() {
    state->set(ZefServerStateId::NOT_READY);
    const auto notes = std::make_shared<startup::StartupNotes>();
    for (const auto& warning : startup::unknownNameWarnings(*cliParser)) notes->warn(warning);
    if (!startup::runCliCommands(cliParser)) return;
    const auto config = startup::config::loadConfig({cliParser, startup::config::kConfigSection, notes});
    // "config" only prints: it may look at a folder that a server holds, and it leaves the disk
    // as it was (no data folder, no log folder, no log files); its notes were on the console.
    if (!startup::postCommandGiven(*cliParser)) {
        // Before the log files are opened: a second server must not write into the first one's.
        if (const auto dataFolder = context->dataFolderLock()) {
            const auto folder =
                config->getValue(startup::config::parameterName(startup::config::ParameterId::tarvelFolder));
            dataFolder->hold(helpers::utf8ToPath(folder));
        }
        initLogging(config);
        notes->writeToLog();
    }
    context->setConfig(config);
    if (startup::runCliPostCommands({cliParser, context})) state->set(ZefServerStateId::READY);
}

void ZefServer::run(const ServePass& serve) {
    if (state->get() != ZefServerStateId::READY) {
        throw std::system_error(make_error_code(ZefServerError::SERVER_NOT_READY));
    }
    removeStaleTemporaries();
    serve(context);
}

void ZefServer::removeStaleTemporaries() {
    // Left by writes that a crash cut off: the settings file's, and the user repository's. A DD
    // revision is mostly written once, so the sweep of its folder at the next store may never come.
    const auto config = context->getConfig();
    const auto pathOf = [&config](startup::config::ParameterId id) {
        return helpers::utf8ToPath(config->getValue(startup::config::parameterName(id)));
    };
    helpers::removeStaleTemporaryFilesOf(pathOf(startup::config::ParameterId::settingsFile));
    dd_repo_manager::DDRepo::removeStaleTemporaries(pathOf(startup::config::ParameterId::ddUserRepoFolder));
}

}  // namespace tarvel::zef_server
