#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "base/Loggers.h"
#include "config/ConfigGetters.h"
#include "config/LogFileClash.h"
#include "config/Logging.h"
#include "helpers/Files.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
namespace loggers = tarvel::zef_server::loggers;
using tarvel::zef_server::initLogging;
using tarvel::zef_server::startup::GetterBase;
using tarvel::zef_server::startup::config::GetterJson;
using Overrides = std::map<std::string, std::string>;

// A line of the file pattern (level "I") or the console pattern (level "info"); colour
// markers print nothing into a file or a pipe.
// The line ends with the library's line end (CR LF on Windows) unless the test reads it back
// in text mode.
std::string line(const std::string& level, const std::string& logger, const std::string& message,
                 const char* end = spdlog::details::os::default_eol) {
    return R"(\[)" + level + R"(\]\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}\] \[\d+\] \[)" + logger + R"(\] )" + message +
           end;
}

bool holdsExactly(const std::string& content, const std::string& lines) {
    return std::regex_match(content, std::regex(lines));
}

std::string contentOf(const fs::path& path) { return tarvel::helpers::readFile(path).value_or("<missing>"); }

// Counts its flushes and lets a test wait for a number of them; writes nothing.
class FlushCounter final : public spdlog::sinks::sink {
public:
    void log(const spdlog::details::log_msg&) override {}
    void flush() override {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            ++count;
        }
        flushed.notify_all();
    }
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

    std::size_t flushes() {
        const std::lock_guard<std::mutex> lock(mutex);
        return count;
    }
    /// False when fewer than `wanted` flushes came within `limit`.
    bool waitFor(std::size_t wanted, std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex);
        return flushed.wait_for(lock, limit, [&] { return count >= wanted; });
    }

private:
    std::mutex mutex;
    std::condition_variable flushed;
    std::size_t count = 0;
};

// Every module logger is process-wide: each test gets them back as it found them.
class Logging : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& logger : modules()) {
            saved.push_back({logger, logger->sinks(), logger->level(), logger->flush_level()});
        }
        saved.push_back({loggers::cout(), loggers::cout()->sinks(), loggers::cout()->level(), loggers::cout()->flush_level()});
        captureConsole();
    }
    void TearDown() override {
        spdlog::flush_every(std::chrono::seconds(0));
        for (auto& s : saved) {
            s.logger->sinks() = s.sinks;
            s.logger->set_level(s.level);
            s.logger->flush_on(s.flushLevel);
        }
    }

    static std::vector<std::shared_ptr<spdlog::logger>> modules() {
        return {loggers::zefServer(),       loggers::hartDriver(),      loggers::commManager(),
                loggers::ddRepoManager(),   loggers::settingsManager(), loggers::helpers(),
                loggers::webServer(),       loggers::commandManager()};
    }

    // The defaults of the configuration, the log folder inside the test's folder.
    std::shared_ptr<GetterBase> config(const Overrides& overrides = {}) const {
        nlohmann::json values = {
            {"logFolder", (dir / "Log").string()}, {"appLogFile", "ZefServer.log"}, {"appLogFileSize", "10485760"},
            {"appLogFileCount", "1"}, {"hartLogFile", "HartDriver.log"}, {"hartLogFileSize", "20971520"},
            {"hartLogFileCount", "2"}, {"logFlushTimeout", "0"},
        };
        for (const char* level : {"coutLogLevel", "srvLogLevel", "webLogLevel", "cmdLogLevel", "setLogLevel",
                                  "ddLogLevel", "commLogLevel", "hartLogLevel", "helpLogLevel"}) {
            values[level] = "info";
        }
        for (const char* sinks : {"srvLogSinks", "webLogSinks", "cmdLogSinks", "setLogSinks", "ddLogSinks",
                                  "commLogSinks", "hartLogSinks", "helpLogSinks"}) {
            values[sinks] = "file";
        }
        for (const auto& [name, value] : overrides) values[name] = value;
        return std::make_shared<GetterJson>(values);
    }

    // The messages on "cout" from here on.
    void captureConsole() {
        console = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
        console->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, ""));
        loggers::cout()->sinks() = {console};
    }

    static void flushAll() {
        for (const auto& logger : modules()) logger->flush();
    }

    tarvel::test::TempDir dir;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> console;

private:
    struct Saved {
        std::shared_ptr<spdlog::logger> logger;
        std::vector<spdlog::sink_ptr> sinks;
        spdlog::level::level_enum level;
        spdlog::level::level_enum flushLevel;
    };
    std::vector<Saved> saved;
};

TEST_F(Logging, ModulesLogIntoTheirFilesWithTheFilePattern) {
    initLogging(config({{"hartLogLevel", "debug"}}));
    loggers::zefServer()->info("started here");
    loggers::settingsManager()->warn("settings say");
    loggers::commManager()->debug("below info");
    loggers::hartDriver()->debug("frame out");
    flushAll();

    const auto app = contentOf(dir / "Log" / "ZefServer.log");
    EXPECT_TRUE(holdsExactly(app, line("I", "ZefServer", "started here") + line("W", "SettingsManager", "settings say")))
        << app;
    const auto hart = contentOf(dir / "Log" / "HartDriver.log");
    EXPECT_TRUE(holdsExactly(hart, line("D", "HartDriver", "frame out"))) << hart;
    EXPECT_TRUE(console->last_formatted().empty());
}

// A crash (kill -9) must not take the lines that explain it: from warnings up, each line reaches
// the file at once, with what was logged before it.
TEST_F(Logging, WarningsAndAboveReachTheFileAtOnce) {
    initLogging(config());  // no periodic flush
    for (const auto& logger : modules()) EXPECT_EQ(logger->flush_level(), spdlog::level::warn) << logger->name();
    loggers::zefServer()->info("before the crash");
    EXPECT_EQ(contentOf(dir / "Log" / "ZefServer.log"), "");  // still in the file's buffer
    loggers::commManager()->error("the reason of the crash");
    const auto app = contentOf(dir / "Log" / "ZefServer.log");
    EXPECT_TRUE(holdsExactly(app, line("I", "ZefServer", "before the crash") +
                                      line("E", "CommManager", "the reason of the crash")))
        << app;
    loggers::hartDriver()->warn("a HART warning");
    EXPECT_TRUE(holdsExactly(contentOf(dir / "Log" / "HartDriver.log"), line("W", "HartDriver", "a HART warning")));
}

TEST_F(Logging, ConsoleSinkHasTheConsolePattern) {
    // Captured before the sink is made: on Windows the sink takes the output handle once.
    ::testing::internal::CaptureStdout();
    initLogging(config({{"srvLogSinks", "screen"}}));
    loggers::zefServer()->warn("on screen");
    const auto out = ::testing::internal::GetCapturedStdout();
    // Standard output is no terminal here, so no colour codes. The capture is read in text mode.
    EXPECT_TRUE(holdsExactly(out, line("warning", "ZefServer", "on screen", "\n"))) << out;
    EXPECT_EQ(contentOf(dir / "Log" / "ZefServer.log"), "");
}

TEST_F(Logging, EqualFileNamesShareOneFile) {
    // The HART size is not used for the shared file, so a size the sink would refuse is no error.
    initLogging(config({{"appLogFile", "all.log"}, {"hartLogFile", "all.log"}, {"hartLogFileSize", "0"}}));
    EXPECT_TRUE(console->last_formatted().empty());
    EXPECT_EQ(loggers::hartDriver()->sinks(), loggers::zefServer()->sinks());
    loggers::zefServer()->info("app line");
    loggers::hartDriver()->info("hart line");
    flushAll();

    const auto files = tarvel::helpers::listFolder(dir / "Log", std::regex(".*"));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.front().filename(), "all.log");
    const auto all = contentOf(files.front());
    EXPECT_TRUE(holdsExactly(all, line("I", "ZefServer", "app line") + line("I", "HartDriver", "hart line"))) << all;
}

TEST_F(Logging, FileThatCannotBeOpenedIsLeftOut) {
    tarvel::helpers::writeTextFile(dir / "plain", "a file, not a folder");
    const auto blocked = (dir / "plain" / "Log").string();
    const struct {
        const char* name;
        Overrides overrides;
        std::vector<std::string> failedFiles;
    } cases[] = {
        {"folder below a file",
         {{"logFolder", blocked}},
         {(fs::path(blocked) / "ZefServer.log").string(), (fs::path(blocked) / "HartDriver.log").string()}},
        {"size of 0", {{"appLogFileSize", "0"}}, {(dir / "Log" / "ZefServer.log").string()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        captureConsole();
        auto overrides = c.overrides;
        overrides.insert({{"srvLogSinks", "file_screen"}, {"ddLogSinks", "file"}, {"hartLogSinks", "file"}});
        initLogging(config(overrides));

        const auto messages = console->last_formatted();
        ASSERT_EQ(messages.size(), c.failedFiles.size());
        for (std::size_t i = 0; i < messages.size(); ++i) {
            EXPECT_EQ(messages[i].rfind("File log opening: " + c.failedFiles[i] + "\n  --Startup. ", 0), 0u)
                << messages[i];
        }
        // file_screen keeps the screen; file alone keeps nothing.
        ASSERT_EQ(loggers::zefServer()->sinks().size(), 1u);
        EXPECT_NE(std::dynamic_pointer_cast<spdlog::sinks::stdout_color_sink_mt>(loggers::zefServer()->sinks().front()),
                  nullptr);
        EXPECT_TRUE(loggers::ddRepoManager()->sinks().empty());
        EXPECT_EQ(loggers::hartDriver()->sinks().size(), c.failedFiles.size() == 1 ? 1u : 0u);
    }
}

TEST_F(Logging, LevelAndTargetNone) {
    initLogging(config({{"srvLogLevel", "none"}, {"webLogSinks", "none"}, {"hartLogLevel", "trace"},
                        {"cmdLogLevel", "critical"}, {"coutLogLevel", "error"}}));
    EXPECT_EQ(loggers::zefServer()->level(), spdlog::level::off);
    EXPECT_EQ(loggers::zefServer()->sinks().size(), 1u);
    EXPECT_TRUE(loggers::webServer()->sinks().empty());
    EXPECT_EQ(loggers::hartDriver()->level(), spdlog::level::trace);
    EXPECT_EQ(loggers::commandManager()->level(), spdlog::level::critical);
    // "cout" is never set up, whatever coutLogLevel says.
    EXPECT_EQ(loggers::cout()->sinks(), std::vector<spdlog::sink_ptr>{console});
    EXPECT_EQ(loggers::cout()->level(), spdlog::level::info);

    loggers::zefServer()->critical("never written");
    flushAll();
    EXPECT_EQ(contentOf(dir / "Log" / "ZefServer.log"), "");
}

// What the logs wrote is the server's own at the next start: the file and each rotated file are
// taken again, however the lines were cut among them.
TEST_F(Logging, ItsFilesAreTakenAgainByTheNextStart) {
    using tarvel::zef_server::startup::config::ParameterId;
    const auto settings = config({{"appLogFileSize", "1024"},
                                  {"appLogFileCount", "2"},
                                  {"settingsFile", (dir / "settings.json").string()},
                                  {"configFile", (dir / "config.json").string()}});
    initLogging(settings);
    for (int i = 0; i < 100; ++i) loggers::zefServer()->info("line {} of the log", i);
    loggers::hartDriver()->warn("a HART line");
    flushAll();
    EXPECT_TRUE(fs::exists(dir / "Log" / "ZefServer.2.log"));
    EXPECT_FALSE(tarvel::zef_server::startup::config::logFileClash(*settings, ParameterId::appLogFile));
    EXPECT_FALSE(tarvel::zef_server::startup::config::logFileClash(*settings, ParameterId::hartLogFile));
}

TEST_F(Logging, ReloadSwitchesFiles) {
    initLogging(config({{"appLogFile", "first.log"}}));
    loggers::zefServer()->info("one");
    const std::weak_ptr<spdlog::sinks::sink> firstSink = loggers::zefServer()->sinks().front();

    initLogging(config({{"appLogFile", "second.log"}}));
    loggers::zefServer()->info("two");
    flushAll();

    // No logger holds the first file any more, so it has been closed with its line in it.
    EXPECT_TRUE(firstSink.expired());
    EXPECT_TRUE(holdsExactly(contentOf(dir / "Log" / "first.log"), line("I", "ZefServer", "one")));
    EXPECT_TRUE(holdsExactly(contentOf(dir / "Log" / "second.log"), line("I", "ZefServer", "two")));
}

TEST_F(Logging, PeriodicFlushRunsAgainAfterAReload) {
    // The flush worker walks every registered logger, so a logger of the test's own tells when it passed.
    const auto probe = std::make_shared<FlushCounter>();
    spdlog::register_logger(std::make_shared<spdlog::logger>("FlushProbe", probe));
    initLogging(config({{"logFlushTimeout", "1"}}));
    initLogging(config({{"logFlushTimeout", "1"}}));
    loggers::zefServer()->info("flushed by the worker");

    // The third pass from here begins after a whole pass that began after the line was logged.
    const auto before = probe->flushes();
    EXPECT_TRUE(probe->waitFor(before + 3, std::chrono::minutes(1)));
    spdlog::flush_every(std::chrono::seconds(0));
    spdlog::drop("FlushProbe");
    const auto content = contentOf(dir / "Log" / "ZefServer.log");
    EXPECT_TRUE(holdsExactly(content, line("I", "ZefServer", "flushed by the worker"))) << content;
}

}  // namespace
