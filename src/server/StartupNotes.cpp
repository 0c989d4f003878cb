/*
 * Collects the start-up messages of a pass: warn and error print each one at once on the console
 * logger and keep it with its level. writeToLog later replays the kept pairs, in order, through a
 * temporary logger built on the other sinks of the "ZefServer" logger, then empties the list.
 */
#include "server/StartupNotes.h"

#include <memory>

#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "base/Loggers.h"

namespace tarvel::zef_server::startup {

void StartupNotes::warn(const std::string& text) {
    loggers::cout()->warn(text);
    kept.emplace_back(spdlog::level::warn, text);
}

void StartupNotes::error(const std::string& text) {
    loggers::cout()->error(text);
    kept.emplace_back(spdlog::level::err, text);
}

void StartupNotes::writeToLog() {
    const auto& server = loggers::zefServer();
    std::vector<spdlog::sink_ptr> sinks;
    for (const auto& sink : server->sinks()) {
        // The logging set-up's console sink: the console has them already.
        if (!std::dynamic_pointer_cast<spdlog::sinks::stdout_color_sink_mt>(sink)) sinks.push_back(sink);
    }
    // The same name and level, without the console.
    spdlog::logger log(server->name(), sinks.begin(), sinks.end());
    log.set_level(server->level());
    log.flush_on(server->flush_level());
    for (const auto& [level, text] : kept) log.log(level, text);
    // Cleared so that a second call writes nothing twice.
    kept.clear();
}

}  // namespace tarvel::zef_server::startup
