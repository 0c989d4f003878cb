/*
 * Tests the per-pass server context. It holds the state it was built with and accepts one
 * configuration. After that it makes its settings manager, repository manager, communication
 * server and command manager on first request, one of each even when several threads ask at once.
 * Each test builds its configuration over a fresh temp folder and stores channels in the settings
 * file before the communication server is first asked for. Results are checked through the
 * components' own calls and through captured log lines. Resetting the context releases the
 * components, and the order of their start and stop lines shows the teardown order.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/CommandManager.h"
#include "base/GenericError.h"
#include "base/Loggers.h"
#include "base/ZefServerError.h"
#include "base/ZefServerState.h"
#include "communication/CommunicationServer.h"
#include "communication/CommunicationServerError.h"
#include "config/ConfigGetters.h"
#include "dd_repository/DDRepoManager.h"
#include "helpers/Files.h"
#include "server/DataFolderLock.h"
#include "server/ZefServerContext.h"
#include "settings/SettingsManager.h"
#include "support/ExpectError.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

using namespace tarvel::zef_server;
using nlohmann::json;
using tarvel::test::expectSystemError;
using tarvel::test::LogCapture;

// Every getter called before setConfig is expected to throw this code, and so is a second
// setConfig.
const std::error_code kInitializationError = ZefServerError::INITIALIZATION_ERROR;

// A stored open channel of the tests' channel type (which stands in for "HartModem").
json storedChannel(int id, const char* port) {
    return {{"channelId", id}, {"channelInfo", {{"port", port}}}, {"channelType", "HartModem"}, {"isOpen", true}};
}

// Each test gets its own temp folder, a settings path inside it, one state and a context bound to
// that state. settingsFile is initialised from dir, and context from state, so these members must
// stay declared in this order.
class ZefServerContextTest : public testing::Test {
protected:
    // A new getter on each call, so a test can hand setConfig a second, distinct object. Both
    // repository folders sit beside the settings file in the temp folder.
    std::shared_ptr<startup::GetterBase> config() const {
        return std::make_shared<startup::config::GetterJson>(json{
            {"settingsFile", settingsFile.string()},
            {"ddBaseRepoFolder", (dir / "base").string()},
            {"ddUserRepoFolder", (dir / "user").string()},
        });
    }
    // The components' own start and stop lines.
    static std::vector<std::string> lifeLines(const LogCapture& log) {
        // Keeps only lines containing " Started", " Stopped" or the communication server's quoted
        // name, so other output from the components does not disturb the order comparisons.
        std::vector<std::string> lines;
        for (const auto& line : log.lines()) {
            if (line.find(" Started") != std::string::npos || line.find(" Stopped") != std::string::npos ||
                line.find("'CommunicationServer'") != std::string::npos) {
                lines.push_back(line);
            }
        }
        return lines;
    }
    // Replaces the whole settings file with just the channel list under
    // ZefServer/CommunicationServer/Channels. It must run before the communication server is made
    // if that server is to restore these channels.
    void storeChannels(const json& channels) const {
        tarvel::helpers::writeTextFile(settingsFile,
                                       json{{"ZefServer", {{"CommunicationServer", {{"Channels", channels}}}}}}.dump());
    }

    tarvel::test::TempDir dir;
    const std::filesystem::path settingsFile = dir / "settings.json";
    const std::shared_ptr<ZefServerState> state = std::make_shared<ZefServerState>();
    // Not const, because tests replace it to start a new pass or reset it to release the
    // components.
    std::shared_ptr<ZefServerContext> context = std::make_shared<ZefServerContext>(state);
};

TEST_F(ZefServerContextTest, NothingWithoutConfigurationAndItIsSetOnce) {
    // The state is available before any configuration and is the very object passed at
    // construction.
    EXPECT_EQ(context->getState(), state);
    expectSystemError([&] { context->getConfig(); }, kInitializationError);
    expectSystemError([&] { context->getSettingsManager(); }, kInitializationError);
    expectSystemError([&] { context->getDDRepoManager(); }, kInitializationError);
    expectSystemError([&] { context->getCommunicationServer(); }, kInitializationError);
    expectSystemError([&] { context->getCommandManager(); }, kInitializationError);

    const auto first = config();
    context->setConfig(first);
    // The second configuration is refused, and the first one stays in place.
    expectSystemError([&] { context->setConfig(config()); }, kInitializationError);
    EXPECT_EQ(context->getConfig(), first);
}

TEST_F(ZefServerContextTest, EachComponentIsMadeOnceAndTheStoredChannelsComeBack) {
    // Channels 3 and 7 are stored before configuring, so the communication server finds them when
    // it is made.
    storeChannels(json::array({storedChannel(3, "A"), storedChannel(7, "B")}));
    context->setConfig(config());
    const auto settings = context->getSettingsManager();
    // A repeated call returns the same pointer for each component.
    EXPECT_EQ(context->getSettingsManager(), settings);
    const auto dd = context->getDDRepoManager();
    EXPECT_EQ(context->getDDRepoManager(), dd);
    const auto comm = context->getCommunicationServer();
    EXPECT_EQ(context->getCommunicationServer(), comm);
    // The restored list equals the stored one, both in order and in every field.
    EXPECT_EQ(comm->toJson(), json::array({storedChannel(3, "A"), storedChannel(7, "B")}));
    // The communication server writes to the settings manager the context made.
    EXPECT_EQ(json::parse(settings->readSection("ZefServer/CommunicationServer/Channels")),
              json::array({storedChannel(3, "A"), storedChannel(7, "B")}));
}

// The web server asks before each connection and once a second; a stop or reload must not wait
// for requests that wait in the channels.
TEST_F(ZefServerContextTest, ServingEndsWithAReloadOrTerminateAndThenTheWaitingSendsAreAnswered) {
    // Runs the same scenario twice, once ended by reload and once by terminate, through member
    // pointers applied further down.
    for (const auto stop : {&ZefServerState::reload, &ZefServerState::terminate}) {
        // The state is shared across both rounds. It is put back to READY and a new context is
        // made, or the second round would begin in the first round's stop state.
        state->set(ZefServerStateId::READY);
        context = std::make_shared<ZefServerContext>(state);
        EXPECT_TRUE(context->keepServing());  // nothing made yet
        storeChannels(json::array({storedChannel(0, "A")}));
        context->setConfig(config());
        const auto comm = context->getCommunicationServer();
        // The send asks its channel to hold, so its future stays pending until something ends the
        // wait.
        auto held = comm->sendAsync(json{{"channelId", 0}, {"protocolData", {{"action", "hold"}}}}.dump());
        comm->toJson();  // the held send has reached its channel by now
        EXPECT_TRUE(context->keepServing());
        // A zero wait only polls: the held send is still unanswered while serving goes on.
        EXPECT_EQ(held.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

        ((*state).*stop)();
        EXPECT_FALSE(context->keepServing());
        // After the stop, the held send must be answered within 30 seconds instead of staying in
        // its channel.
        ASSERT_EQ(held.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(held.get().error, ZefServerError::SERVER_NOT_READY);  // the channel is still there
    }
}

// The data folder moved away while the pass runs, another folder made in its place: the stores
// write nothing into it, and the pass ends (the reload loop then ends the run with the lock's
// message). The check comes before each write, on whatever thread stores.
TEST_F(ZefServerContextTest, StoresIntoADataFolderMovedAwayAreRefusedAndThePassEnds) {
    // The folder lock is handed to the context through setAcrossPasses, with the other three
    // entries left default-constructed.
    const auto data = dir / "data";
    const auto lock = std::make_shared<DataFolderLock>();
    lock->hold(data);
    context->setAcrossPasses({{}, {}, lock, {}});
    // The settings file and the user repository both lie inside the locked folder, while the base
    // repository stays outside it.
    context->setConfig(std::make_shared<startup::config::GetterJson>(json{
        {"settingsFile", (data / "settings.json").string()},
        {"ddBaseRepoFolder", (dir / "base").string()},
        {"ddUserRepoFolder", (data / "DDRepo").string()},
    }));
    // READY here lets the test see the first refused write move the state to TERMINATE.
    state->set(ZefServerStateId::READY);
    const auto settings = context->getSettingsManager();
    const auto dd = context->getDDRepoManager();
    const auto comm = context->getCommunicationServer();
    const tarvel::dd_repo_manager::DDFile ddFile{{"HART", "00001a", "1234", "05", "03"}, {'d', 'd'}};
    // One setting and one DD file are stored before the move, so the old folder has content to
    // compare against later.
    settings->writeSection("App", "1");
    dd->putDDFile(ddFile);
    EXPECT_EQ(state->get(), ZefServerStateId::READY);

    std::error_code moved;
    // The error_code overload reports a failed rename instead of throwing, so the test can skip
    // instead of failing.
    std::filesystem::rename(data, dir / "data.old", moved);
    if (moved) GTEST_SKIP() << "this system moves no folder with an open file in it: " << moved.message();
    // An empty folder at the old path, which the checks below use to prove that nothing gets
    // written into it.
    std::filesystem::create_directories(data);
    // Captures the communication manager's logger, where the failed channel store is reported.
    LogCapture log(tarvel::zef_server::loggers::commManager());
    const std::error_code kAccessError = tarvel::generic_error::GenericError::ACCESS_ERROR;
    // The first refused write also moves the state to TERMINATE, which ends the pass.
    expectSystemError([&] { settings->writeSection("App", "2"); }, kAccessError);
    EXPECT_EQ(state->get(), ZefServerStateId::TERMINATE);
    expectSystemError([&] { dd->putDDFile(ddFile); }, kAccessError);
    // A channel is added and opened so that storeChannels has something to write. Its failure is
    // logged once and does not throw out of the call.
    comm->addChannel(R"({"channelType": "HartModem", "channelInfo": {"port": "A"}})");
    comm->openChannel(R"({"channelId": 0})");
    tarvel::communication_server::CommunicationServer::storeChannels(comm, settings);
    EXPECT_EQ(log.count("error Store channels error: Generic, Access error; file '" + (data / "settings.json").string() + "'"),
              1u);
    // Neither the settings file nor the DD file appeared in the new folder.
    EXPECT_TRUE(std::filesystem::is_empty(data));
    // The moved folder still holds the value from before the move: App is 1, not 2.
    EXPECT_EQ(json::parse(tarvel::helpers::readTextFile(dir / "data.old" / "settings.json")), (json{{"App", 1}}));
    // The lock records the loss with the message that folderLostMessage builds for that path.
    EXPECT_EQ(lock->lostMessage(), folderLostMessage(data));
}

TEST_F(ZefServerContextTest, AComponentThatFailsIsTriedAgain) {
    // An empty configuration object lacks every setting, so each getter throws
    // bad_optional_access. A getter called after an earlier failure throws again instead of
    // returning anything.
    context->setConfig(std::make_shared<startup::config::GetterJson>(json::object()));
    EXPECT_THROW(context->getSettingsManager(), std::bad_optional_access);
    EXPECT_THROW(context->getCommunicationServer(), std::bad_optional_access);
    EXPECT_THROW(context->getDDRepoManager(), std::bad_optional_access);
}

TEST_F(ZefServerContextTest, MadeInDependencyOrderAndReleasedInReverse) {
    // The "%n %v" pattern puts the logger name before each message, and the expected lines below
    // depend on that prefix.
    LogCapture log({tarvel::zef_server::loggers::settingsManager(), tarvel::zef_server::loggers::ddRepoManager(),
                    tarvel::zef_server::loggers::commManager()},
                   "%n %v");
    storeChannels(json::array({storedChannel(1, "A")}));  // the restore waits for the server's thread
    context->setConfig(config());
    (void)context->getCommunicationServer();
    (void)context->getDDRepoManager();
    // The communication server is asked for first, yet the settings manager starts before it and
    // the repository manager after it. Releasing the context then stops all three in the reverse
    // order of starting.
    context.reset();
    EXPECT_EQ(lifeLines(log), (std::vector<std::string>{
                         "SettingsManager Started",
                         "CommManager ASIO server 'CommunicationServer' started",
                         "DDRepoManager Started",
                         "CommManager ASIO server 'CommunicationServer' stopped",
                         "DDRepoManager Stopped",
                         "SettingsManager Stopped",
                     }));
}

TEST_F(ZefServerContextTest, TheCommandManagerIsMadeLastOverTheContextsComponentsAndReleasedFirst) {
    LogCapture log({tarvel::zef_server::loggers::settingsManager(), tarvel::zef_server::loggers::ddRepoManager(),
                    tarvel::zef_server::loggers::commManager(), tarvel::zef_server::loggers::commandManager()},
                   "%n %v");
    storeChannels(json::array({storedChannel(1, "A")}));
    context->setConfig(config());
    {
        // Held in an inner scope so that the test's own reference is gone before the context is
        // reset.
        const auto manager = context->getCommandManager();
        EXPECT_EQ(context->getCommandManager(), manager);
        // It works on the components the context holds, and on the pass's state.
        EXPECT_EQ(manager->Run(R"({"jsonrpc":"2.0","method":"writeSettings","id":1,)"
                               R"("params":{"section":"App","settings":{"a":1}}})"),
                  R"({"id":1,"jsonrpc":"2.0","result":{"value":null}})");
        EXPECT_EQ(json::parse(context->getSettingsManager()->readSection("App")), (json{{"a", 1}}));
        EXPECT_EQ(json::parse(manager->Run(R"({"jsonrpc":"2.0","method":"getChannels","id":1})"))["result"]["value"],
                  context->getCommunicationServer()->toJson());
        // The reload command acts on the pass's shared state, which the check below finds at
        // RELOAD.
        EXPECT_EQ(manager->Run(R"({"jsonrpc":"2.0","method":"reload","id":1})"),
                  R"({"id":1,"jsonrpc":"2.0","result":{"value":null}})");
        EXPECT_EQ(state->get(), ZefServerStateId::RELOAD);
    }
    // Here the repository manager starts before the communication server, and the command manager
    // starts after all three and stops before any of them.
    context.reset();
    EXPECT_EQ(lifeLines(log), (std::vector<std::string>{
                         "SettingsManager Started",
                         "DDRepoManager Started",
                         "CommManager ASIO server 'CommunicationServer' started",
                         "CommandManager Started",
                         "CommandManager Stopped",
                         "CommManager ASIO server 'CommunicationServer' stopped",
                         "DDRepoManager Stopped",
                         "SettingsManager Stopped",
                     }));
}

// Eight threads ask at once, each in its own order: one of each component, and the stored
// channel is restored once.
TEST_F(ZefServerContextTest, ConcurrentFirstUseMakesOneOfEach) {
    storeChannels(json::array({storedChannel(1, "A")}));
    context->setConfig(config());
    LogCapture log({tarvel::zef_server::loggers::settingsManager(), tarvel::zef_server::loggers::ddRepoManager(),
                    tarvel::zef_server::loggers::commandManager()},
                   "%n %v");
    // The threads spin on this flag so they all begin together, which widens the window for a race
    // on first use.
    std::atomic<bool> go{false};
    // Each thread records the addresses it received. Equal sets across all threads mean one
    // instance of each component.
    std::vector<std::set<const void*>> seen(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            auto& mine = seen[static_cast<std::size_t>(i)];
            for (int k = 0; k < 4; ++k) {
                // (i + k) % 4 rotates the starting component per thread. For example, thread 1
                // asks for settings, command, DD and then communication.
                switch ((i + k) % 4) {
                    case 0: mine.insert(context->getCommunicationServer().get()); break;
                    case 1: mine.insert(context->getSettingsManager().get()); break;
                    case 2: mine.insert(context->getCommandManager().get()); break;
                    default: mine.insert(context->getDDRepoManager().get()); break;
                }
            }
        });
    }
    go = true;
    for (auto& t : threads) t.join();
    for (const auto& mine : seen) EXPECT_EQ(mine, seen.front());
    // Four distinct addresses, and every thread saw the same four.
    EXPECT_EQ(seen.front().size(), 4u);
    EXPECT_EQ(log.count("SettingsManager Started"), 1u);
    EXPECT_EQ(log.count("DDRepoManager Started"), 1u);
    EXPECT_EQ(log.count("CommandManager Started"), 1u);
    // Exactly one channel, so concurrent first use did not restore it twice.
    EXPECT_EQ(context->getCommunicationServer()->toJson(), json::array({storedChannel(1, "A")}));
}

}  // namespace
