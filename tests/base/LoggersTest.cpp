/*
 * Checks that named spdlog loggers are already registered when a test starts, each with its
 * expected level and number of sinks. It also checks that the `loggers` accessor hands back the
 * same object the spdlog registry holds. Finally it checks that two loggers do not share a sink
 * object.
 */
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "base/Loggers.h"

namespace {

namespace loggers = tarvel::zef_server::loggers;

TEST(Loggers, EveryModuleLoggerExistsFromProcessStart) {
    const struct {
        const char* name;
        spdlog::level::level_enum level;
        std::size_t sinks;
    } cases[] = {
        {"cout", spdlog::level::info, 1},
        {"ZefServer", spdlog::level::info, 1},
        {"HartDriver", spdlog::level::trace, 1},
        {"CommManager", spdlog::level::trace, 1},
        {"DDRepoManager", spdlog::level::info, 1},
        {"SettingsManager", spdlog::level::info, 0},
        {"Helpers", spdlog::level::info, 1},
        {"WebServer", spdlog::level::info, 1},
        {"CommandManager", spdlog::level::info, 1},
    };
    // The SettingsManager logger has zero sinks, so spdlog writes nothing it is given. Every other
    // logger has exactly one sink.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto logger = spdlog::get(c.name);
        ASSERT_NE(logger, nullptr);
        EXPECT_EQ(logger->level(), c.level);
        EXPECT_EQ(logger->sinks().size(), c.sinks);
    }
    // The accessor and `spdlog::get` must return the same shared pointer, not two loggers that
    // happen to share a name.
    EXPECT_EQ(loggers::hartDriver(), spdlog::get("HartDriver"));
    // Each logger has a console sink of its own: a pattern set on one never reaches another.
    EXPECT_NE(loggers::cout()->sinks().front(), loggers::zefServer()->sinks().front());
}

}  // namespace
