/*
 * Creates each module's console logger once, inside its accessor, through make, which applies one
 * of three start profiles. A static initialiser calls every accessor, so each logger is registered
 * before any other code asks for it.
 */
#include "base/Loggers.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace tarvel::zef_server::loggers {
namespace {

enum class Start { Default, Trace, Silent };

// Patterns go on the sink: logger::set_pattern would rewrite sinks shared with other loggers.
std::shared_ptr<spdlog::logger> make(const char* name, Start start) {
    // Registers the logger in spdlog's registry under its name; spdlog throws if that name is
    // already taken, and each name is created only once.
    auto logger = spdlog::stdout_color_mt(name);
    switch (start) {
        case Start::Default:
            break;
        case Start::Trace:
            logger->sinks().front()->set_formatter(
                std::make_unique<spdlog::pattern_formatter>("[%T.%f] [%t] %^%v%$"));
            logger->set_level(spdlog::level::trace);
            break;
        case Start::Silent:
            // With no sinks, everything logged is dropped until the logging set-up adds sinks.
            logger->sinks().clear();
            break;
    }
    return logger;
}

}  // namespace

const std::shared_ptr<spdlog::logger>& cout() {
    // Keeps spdlog's default level, info, but prints only the coloured message text, without time
    // or logger name.
    static const auto logger = [] {
        auto made = make("cout", Start::Default);
        made->sinks().front()->set_formatter(std::make_unique<spdlog::pattern_formatter>("%^%v%$"));
        return made;
    }();
    return logger;
}

#define ZEF_LOGGER(function, name, start)                     \
    const std::shared_ptr<spdlog::logger>& function() {       \
        static const auto logger = make(name, Start::start);  \
        return logger;                                        \
    }

ZEF_LOGGER(zefServer, "ZefServer", Default)
ZEF_LOGGER(hartDriver, "HartDriver", Trace)
ZEF_LOGGER(commManager, "CommManager", Trace)
ZEF_LOGGER(ddRepoManager, "DDRepoManager", Default)
ZEF_LOGGER(settingsManager, "SettingsManager", Silent)
ZEF_LOGGER(helpers, "Helpers", Default)
ZEF_LOGGER(webServer, "WebServer", Default)
ZEF_LOGGER(commandManager, "CommandManager", Default)

#undef ZEF_LOGGER

namespace {
// Every logger exists from process start, so spdlog::get finds any of them by name.
[[maybe_unused]] const bool madeAtStart = [] {
    // Each accessor is called here, so its static is built now rather than on first use.
    for (auto* get : {&cout, &zefServer, &hartDriver, &commManager, &ddRepoManager,
                      &settingsManager, &helpers, &webServer, &commandManager}) {
        get();
    }
    return true;
}();
}  // namespace

}  // namespace tarvel::zef_server::loggers
