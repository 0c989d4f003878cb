#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "WebServerStandIn.h"
#include "base/GenericError.h"
#include "base/Loggers.h"
#include "base/Version.h"
#include "base/ZefServerError.h"
#include "communication/CommunicationServer.h"
#include "helpers/Files.h"
#include "platform/Interrupts.h"
#include "server/ReloadLoop.h"
#include "server/ZefServer.h"
#include "settings/SettingsManager.h"
#include "support/EndedBySigint.h"
#include "support/ExpectError.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvel::zef_server;
using nlohmann::json;
using tarvel::test::LogCapture;
using tarvel::test::webServerStandIn;
using Context = std::shared_ptr<ZefServerContext>;

class ReloadLoopTest : public testing::Test {
protected:
    void TearDown() override {
        webServerStandIn = nullptr;
        closeLogFiles();
    }

    // The module loggers keep the last pass's log files open until the next pass sets them up;
    // Windows removes no file that is open.
    static void closeLogFiles() {
        for (const auto& logger : {loggers::zefServer(), loggers::hartDriver(), loggers::commManager(),
                                   loggers::ddRepoManager(), loggers::settingsManager(), loggers::helpers(),
                                   loggers::webServer(), loggers::commandManager()}) {
            logger->sinks().clear();
        }
    }

    // The loop over the given arguments, with the data and executable folders in the test's own.
    int run(std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.begin(), {"zefserver", "-tarvelFolder=" + data.string(), "-execFolder=" + exec.string()});
        std::vector<const char*> argv;
        for (const auto& a : arguments) argv.push_back(a.c_str());
        return utf8Main(static_cast<int>(argv.size()), argv.data(), tarvel::test::standInWebServer);
    }

    // "level message" of each line the "ZefServer" logger wrote to its file.
    std::vector<std::string> serverLog() const {
        spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
        std::vector<std::string> lines;
        std::ifstream file(data / "Log" / "ZefServer.log");
        for (std::string line; std::getline(file, line);) {
            const auto at = line.find("] [ZefServer] ");
            if (at != std::string::npos && line.size() > 1) lines.push_back(line.substr(1, 1) + " " + line.substr(at + 14));
        }
        return lines;
    }

    void writeSettings(const json& settings) const {
        tarvel::helpers::createDirectories(data);
        tarvel::helpers::writeTextFile(data / "settings.json", settings.dump());
    }

    tarvel::test::TempDir dir;
    const fs::path data = dir / "data";
    const fs::path exec = dir / "exec";
    const std::string started = "I Started, version: " + versionText();
};

TEST_F(ReloadLoopTest, CommandsEndStartUpWithoutReadingConfiguration) {
    for (const char* command : {"-version", "-v", "--help", "-h"}) {
        SCOPED_TRACE(command);
        int passes = 0;
        webServerStandIn = [&](Context) { ++passes; };
        LogCapture log(loggers::zefServer());
        LogCapture out(loggers::cout());
        EXPECT_EQ(run({command, "-tcpPort=70000"}), 0);  // the invalid port is never read
        // Nothing started, so nothing is said to have stopped: the command's output stands alone.
        EXPECT_EQ(log.lines(), std::vector<std::string>{});
        EXPECT_FALSE(out.lines().empty());
        EXPECT_EQ(passes, 0);
        EXPECT_FALSE(fs::exists(data));
    }
}

TEST_F(ReloadLoopTest, ConfigPostCommandPrintsAndStops) {
    int passes = 0;
    webServerStandIn = [&](Context) { ++passes; };
    LogCapture out(loggers::cout());
    EXPECT_EQ(run({"-config", "-tcpPort=8001"}), 0);
    ASSERT_EQ(out.lines().size(), 38u);
    EXPECT_EQ(out.lines()[0], "info Configuration: ");
    EXPECT_EQ(out.lines()[36], "info   -tcpPort               : '8001'");
    // No "Stopped" without a "Started" before it.
    EXPECT_EQ(serverLog(), std::vector<std::string>{});
    EXPECT_EQ(passes, 0);
}

TEST_F(ReloadLoopTest, InvalidConfigurationIsAnAbnormalTermination) {
    webServerStandIn = [](Context) { ADD_FAILURE() << "served"; };
    LogCapture log(loggers::zefServer());
    LogCapture out(loggers::cout());
    EXPECT_EQ(run({"-tcpPort=70000"}), 1);
    EXPECT_EQ(out.lines(), (std::vector<std::string>{
                               "error Wrong value of parameter: tcpPort : '70000'\n  --from the command line: it "
                               "takes a whole number from 0 to 65535",
                               "critical \nAbnormal termination: ZefServer, Command line arguments are not valid!",
                           }));
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"critical Abnormal termination: ZefServer, Command line arguments are not valid"});
}

TEST_F(ReloadLoopTest, FailureWhileServingIsAnAbnormalTermination) {
    struct Case {
        std::function<void()> fail;
        const char* console;
        const char* logged;
    };
    const Case cases[] = {
        {[] { throw std::system_error(make_error_code(tarvel::generic_error::GenericError::ACCESS_ERROR)); },
         "critical \nAbnormal termination: Generic, Access error!", "C Abnormal termination: Generic, Access error"},
        {[] { throw std::runtime_error("bind failed"); }, "critical \nAbnormal termination: bind failed!",
         "C Abnormal termination: bind failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        closeLogFiles();
        fs::remove_all(data);
        webServerStandIn = [&](Context) { c.fail(); };
        LogCapture out(loggers::cout());
        EXPECT_EQ(run(), 1);
        EXPECT_EQ(out.lines(), std::vector<std::string>{c.console});
        EXPECT_EQ(serverLog(), (std::vector<std::string>{started, c.logged}));
    }
}

TEST_F(ReloadLoopTest, TerminateEndsTheLoop) {
    int passes = 0;
    webServerStandIn = [&](Context context) {
        ++passes;
        EXPECT_EQ(context->getState()->get(), ZefServerStateId::READY);
        context->getState()->terminate();
    };
    LogCapture out(loggers::cout());
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(out.lines(), std::vector<std::string>{"warning \nZefServer has been terminated by the user!"});
    EXPECT_EQ(serverLog(), (std::vector<std::string>{started, "W Has been terminated by the user", "I Stopped"}));
}

// What the start has to tell before the log is set up (a word that names nothing, a configuration
// file that is not JSON) is on the console at once and in the log once it is set up; the start
// goes on.
TEST_F(ReloadLoopTest, WhatTheStartTellsBeforeTheLogExistsReachesTheLog) {
    tarvel::helpers::createDirectories(exec);
    tarvel::helpers::writeTextFile(exec / "config.json", R"({"tcpPort":"8001",)");
    std::string port;
    webServerStandIn = [&](Context context) {
        port = context->getConfig()->getValue("tcpPort");
        context->getState()->terminate();
    };
    // The same mistyped name in a batch file is told as on the command line.
    const auto batch = dir / "batch.json";
    tarvel::helpers::writeTextFile(batch, R"({"tcpport":"29097"})");
    LogCapture out(loggers::cout());
    EXPECT_EQ(run({"-tcpport=29096", "-fooBar=1", "-batchFile=" + batch.string()}), 0);
    EXPECT_EQ(port, "8000");
    const auto reading = "Reading file: '" + (exec / "config.json").string() + "', section: ''";
    const std::vector<std::string> told = {
        "Unknown parameter or command ignored: '-tcpport=29096'; did you mean -tcpPort=29096?",
        "Unknown parameter or command ignored: '-fooBar=1' (-h lists them)",
        "Unknown parameter ignored: 'tcpport' in the batch file '" + batch.string() + "'; did you mean 'tcpPort'?",
        reading + "\n  --Json processing error: parse error at line 1, column 19: syntax error while parsing object "
                  "key - unexpected end of input; expected string literal",
    };
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"warning " + told[0], "warning " + told[1], "warning " + told[2],
                                                     "error " + told[3],
                                                     "warning \nZefServer has been terminated by the user!"}));
    // The log file holds the first line of each (the reading message goes on below its own).
    EXPECT_EQ(serverLog(), (std::vector<std::string>{"W " + told[0], "W " + told[1], "W " + told[2], "E " + reading,
                                                     started, "W Has been terminated by the user", "I Stopped"}));
    std::ifstream file(data / "Log" / "ZefServer.log");
    const std::string logged((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("  --Json processing error: parse error at line 1, column 19: "), std::string::npos) << logged;
}

// A value that gives way leaves the start going: its refusal is in the log too.
TEST_F(ReloadLoopTest, AValueThatGivesWayIsToldInTheLog) {
    tarvel::helpers::createDirectories(data);
    tarvel::helpers::writeTextFile(data / "settings.json",
                                   R"({"ZefServer": {"Config": {"appLogFile": "notes.txt", "tcpPort": 8001}}})");
    webServerStandIn = [&](Context context) { context->getState()->terminate(); };
    EXPECT_EQ(run({"-tcpPort=8002"}), 0);
    const auto log = serverLog();
    for (const std::string parameter : {"appLogFile : 'notes.txt'", "tcpPort : '8001'"}) {
        EXPECT_NE(std::find(log.begin(), log.end(), "E Wrong value of parameter: " + parameter), log.end())
            << parameter;
    }
    EXPECT_FALSE(fs::exists(data / "Log" / "notes.txt"));
}

// Temporary files of writes that a crash cut off are removed at start: those of the data folder,
// and those of every device folder of the user repository (a DD revision is mostly written once).
TEST_F(ReloadLoopTest, StaleTemporaryFilesOfTheDataFolderGoAtStart) {
    const auto device = data / "DDRepo" / "HART" / "00001a" / "1234";
    const std::vector<fs::path> stale = {data / ".settings.json.123.tmp", device / ".0501.fm8.456.tmp"};
    const auto live = device / ".0502.fm8.789.tmp";
    fs::create_directories(device);
    for (const auto& file : stale) {
        std::ofstream(file) << "left over";
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(2));
    }
    std::ofstream(live) << "a live store's";
    webServerStandIn = [&](Context context) {
        for (const auto& file : stale) EXPECT_FALSE(fs::exists(file)) << file;
        EXPECT_TRUE(fs::exists(live));
        context->getState()->terminate();
    };
    EXPECT_EQ(run(), 0);
}

// The data folder and the user repository may be folders the user keeps files in (a home, a
// documents folder): files of names like the server's temporaries, but not its own, stay.
TEST_F(ReloadLoopTest, AtStartOnlyTheServersOwnTemporaryFilesGo) {
    const auto& home = data;
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(2);
    const struct {
        fs::path path;
        bool folder;
        bool removed;
    } planted[] = {
        {home / ".settings.json.1.tmp", false, true},
        {home / ".thesis.tex.1.tmp", false, false},
        {home / ".session.42.tmp", false, false},
        {home / ".notes.txt.1.tmp", false, false},
        {home / ".backup.2024.tmp", false, false},
        {home / ".emptydir.1.tmp", true, false},
        {home / ".settings.json.2.tmp", true, false},
        {home / "projects" / "2024" / "plant-a" / ".report.odt.2.tmp", false, false},
        {home / "projects" / "2024" / "plant-a" / ".0501.fm8.2.tmp", false, false},
        {home / "HART" / "00001a" / "1234" / ".0501.fm8.2.tmp", false, true},
        {home / "HART" / "00001a" / "1234" / ".photo.jpg.7.tmp", false, false},
    };
    for (const auto& p : planted) {
        fs::create_directories(p.folder ? p.path : p.path.parent_path());
        if (!p.folder) std::ofstream(p.path) << "the user's";
        std::error_code ignored;  // Windows (wine) sets no time on a folder; it stays whatever its age
        fs::last_write_time(p.path, old, ignored);
    }
    webServerStandIn = [&](Context context) {
        for (const auto& p : planted) EXPECT_EQ(fs::exists(p.path), !p.removed) << p.path;
        context->getState()->terminate();
    };
    EXPECT_EQ(run({"-ddUserRepoFolder=" + home.string()}), 0);
}

// The second pass reads the configuration and the settings again and restores the channels
// that the first left open; every component is new.
TEST_F(ReloadLoopTest, ReloadStartsANewPassFromTheFilesAsTheyAreThen) {
    writeSettings({{"ZefServer", {{"Config", {{"tcpPort", "8002"}}}}}});
    std::vector<Context> contexts;
    std::vector<const void*> servers;
    webServerStandIn = [&](Context context) {
        contexts.push_back(context);
        const auto comm = context->getCommunicationServer();
        servers.push_back(comm.get());
        if (contexts.size() == 1) {
            EXPECT_EQ(context->getConfig()->getValue("tcpPort"), "8002");
            comm->addChannel(R"({"channelType": "HartModem", "channelId": 4, "channelInfo": {"port": "A"}})");
            comm->openChannel(R"({"channelId": 4})");
            tarvel::communication_server::CommunicationServer::storeChannels(comm, context->getSettingsManager());
            auto settings = json::parse(context->getSettingsManager()->readSection(""));
            settings["ZefServer"]["Config"]["tcpPort"] = "8005";
            context->getSettingsManager()->writeSection("", settings.dump());
            context->getState()->reload();
        } else {
            EXPECT_EQ(context->getConfig()->getValue("tcpPort"), "8005");
            EXPECT_EQ(comm->toJson(), json::parse(R"([{"channelId": 4, "channelInfo": {"port": "A"},
                                                       "channelType": "HartModem", "isOpen": true}])"));
            context->getState()->terminate();
        }
    };
    LogCapture out(loggers::cout());
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(contexts.size(), 2u);
    EXPECT_NE(contexts[0], contexts[1]);
    EXPECT_NE(servers[0], servers[1]);
    EXPECT_EQ(contexts[0].use_count(), 1);  // the first pass let go of its context
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"warning \nZefServer is reloading by the user!",
                                                     "warning \nZefServer has been terminated by the user!"}));
    EXPECT_EQ(serverLog(), (std::vector<std::string>{started, "W Is reloading by the user", started,
                                                     "W Has been terminated by the user", "I Stopped"}));
}

TEST_F(ReloadLoopTest, ServingThatEndsWhileReadyIsAReload) {
    int passes = 0;
    webServerStandIn = [&](Context context) {
        if (++passes == 2) context->getState()->terminate();
    };
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(passes, 2);
}

TEST(ZefServer, RunsOnlyWhenReady) {
    const char* argv[] = {"zefserver", "-version"};
    ZefServer server(2, argv);
    EXPECT_EQ(server.getState()->get(), ZefServerStateId::NOT_READY);
    tarvel::test::expectSystemError([&] { server.run(tarvel::test::standInWebServer); }, ZefServerError::SERVER_NOT_READY);
    server.getState()->set(ZefServerStateId::READY);
    server.init();  // the version command: start-up ends early
    EXPECT_EQ(server.getState()->get(), ZefServerStateId::NOT_READY);
    tarvel::test::expectSystemError([&] { server.run(tarvel::test::standInWebServer); }, ZefServerError::SERVER_NOT_READY);
}

// Ctrl+C through the platform's watcher, as the process entry sets it up.
class InterruptTest : public ReloadLoopTest {
protected:
    void SetUp() override {
#ifdef SIGHUP
        // Hang-ups as a terminal's program gets them, whatever the test runner was started with
        // (nohup ignores them, and the server then leaves them ignored).
        signal(SIGHUP, SIG_DFL);
#endif
        tarvel::platform::startInterruptWatcher(onInterrupt);
    }
    void TearDown() override {
        tarvel::platform::stopInterruptWatcher();
        ReloadLoopTest::TearDown();
    }
};

TEST_F(InterruptTest, CtrlCWhileServingTerminates) {
    webServerStandIn = [](Context context) {
        raise(SIGINT);
        tarvel::test::waitForStop(context);
    };
    LogCapture out(loggers::cout());
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"warning \nZefServer is about to stop...",
                                                     "warning \nZefServer has been terminated by the user!"}));
    EXPECT_EQ(serverLog(), (std::vector<std::string>{started, "W Has been terminated by the user", "I Stopped"}));
}

// The web server looks at the state between waits for connections; an interrupt ends its wait
// at once, as a "terminate" request does.
TEST_F(InterruptTest, CtrlCWakesTheServing) {
    webServerStandIn = [](Context context) {
        std::promise<void> woken;
        std::atomic<bool> once{false};
        context->setServingWake([&] {
            if (!once.exchange(true)) woken.set_value();
        });
        raise(SIGINT);
        EXPECT_EQ(woken.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << "the interrupt left the serving waiting";
        context->setServingWake(nullptr);
        EXPECT_EQ(context->getState()->get(), ZefServerStateId::TERMINATE);
    };
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(serverLog(), (std::vector<std::string>{started, "W Has been terminated by the user", "I Stopped"}));
}

// The signals a service manager (SIGTERM) and a closed terminal (SIGHUP) send stop the server as
// Ctrl+C does, and the log says which stopped it: no user did.
const int kStopSignals[] = {
    SIGTERM,
#ifdef SIGHUP
    SIGHUP,
#endif
};

TEST_F(InterruptTest, AStopRequestIsLoggedAsAStopBySignal) {
    for (const int signal : kStopSignals) {
        const auto name = tarvel::platform::signalName(signal);
        SCOPED_TRACE(name);
        closeLogFiles();
        fs::remove_all(data);
        webServerStandIn = [signal](Context context) {
            raise(signal);
            tarvel::test::waitForStop(context);
        };
        LogCapture out(loggers::cout());
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(out.lines(), (std::vector<std::string>{"warning \nZefServer is about to stop...",
                                                         "warning \nZefServer has been stopped by signal " + name + "!"}));
        EXPECT_EQ(serverLog(), (std::vector<std::string>{started, "W Has been stopped by signal " + name, "I Stopped"}));
    }
}

// What comes while a reload is pending. A "terminate" is answered success, and so it is: the
// pass ends and the next one never serves. A service manager's stop is never lost either (and
// the manager does not have to kill the server after its time-out): it ends the loop instead of
// the reload. Ctrl+C, the console user's, only says so: the reload goes on.
TEST_F(InterruptTest, WhatComesWhileAReloadIsPending) {
    const std::string terminated = "W Has been terminated by the user";
    const std::string terminatedSaid = "warning \nZefServer has been terminated by the user!";
    struct Case {
        std::string name;
        int signal;  ///< 0: a "terminate" request
        int passes;
        std::vector<std::string> logged;
        std::string said;  ///< the console's last line
    };
    std::vector<Case> cases = {
        {"terminate", 0, 1, {started, terminated, "I Stopped"}, terminatedSaid},
        {"SIGINT", SIGINT, 2, {started, "W Is reloading by the user", started, terminated, "I Stopped"}, terminatedSaid},
    };
    for (const int signal : kStopSignals) {
        const auto name = tarvel::platform::signalName(signal);
        cases.push_back({name, signal, 1, {started, "W Has been stopped by signal " + name, "I Stopped"},
                         "warning \nZefServer has been stopped by signal " + name + "!"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        closeLogFiles();
        fs::remove_all(data);
        int passes = 0;
        LogCapture out(loggers::cout());
        webServerStandIn = [&](Context context) {
            if (++passes > 1) return context->getState()->terminate();
            context->getState()->reload();
            if (c.signal == 0) return context->getState()->terminate();
            raise(c.signal);
            EXPECT_TRUE(out.waitFor("about to stop"));
        };
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(passes, c.passes);
        EXPECT_EQ(serverLog(), c.logged);
        EXPECT_EQ(out.count("warning \nZefServer is about to stop..."), c.signal == 0 ? 0u : 1u);
        ASSERT_FALSE(out.lines().empty());
        EXPECT_EQ(out.lines().back(), c.said);
    }
}

// A sink that calls back on the logging thread when a line holds its text.
class OnLine final : public spdlog::sinks::base_sink<std::mutex> {
public:
    OnLine(std::string text, std::function<void()> action) : text(std::move(text)), action(std::move(action)) {}

protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        if (std::string_view(message.payload.data(), message.payload.size()).find(text) != std::string_view::npos) action();
    }
    void flush_() override {}

private:
    const std::string text;
    const std::function<void()> action;
};

// Between two passes, and while the next one starts, Ctrl+C has its default handling, but a stop
// request is taken: the next pass does not serve.
TEST_F(InterruptTest, AStopRequestBetweenPassesStopsBeforeTheNextServes) {
    int passes = 0;
    LogCapture out(loggers::cout());
    webServerStandIn = [&](Context context) {
        if (++passes > 1) {
            ADD_FAILURE() << "served after the stop";
            return context->getState()->terminate();
        }
        // After the pass has ended its serving and let go of its hook: the line between passes.
        loggers::zefServer()->sinks().push_back(std::make_shared<OnLine>("Is reloading by the user", [&] {
            raise(SIGTERM);
            EXPECT_TRUE(out.waitFor("about to stop"));
        }));
        context->getState()->reload();
    };
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(serverLog(), (std::vector<std::string>{started, "W Is reloading by the user",
                                                     "W Has been stopped by signal SIGTERM", "I Stopped"}));
    EXPECT_EQ(out.lines().back(), "warning \nZefServer has been stopped by signal SIGTERM!");
}

using InterruptDeathTest = InterruptTest;

TEST_F(InterruptDeathTest, SecondCtrlCEndsTheProcessAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    webServerStandIn = [](Context) {
        raise(SIGINT);
        raise(SIGINT);
    };
    EXPECT_EXIT(run(), tarvel::test::endedBySigint(), "");
}

}  // namespace
