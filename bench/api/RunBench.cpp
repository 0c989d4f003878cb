// Requests per second through CommandManager::Run, on one connection thread and on eight:
// "ping" costs the dispatcher alone (parse, check, dispatch, reply); "readSettings" adds a read
// of the settings file under the store's mutex, its parse and the section's re-serialisation.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "api/CommandManager.h"
#include "base/Loggers.h"
#include "base/ZefServerState.h"
#include "communication/ChannelManager.h"
#include "communication/CommunicationServer.h"
#include "dd_repository/DDRepoManager.h"
#include "settings/SettingsManager.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// A settings file of the size the server keeps: the configuration section and two channels.
const char* const kSettings = R"({
  "ZefServer": {
    "Config": {
      "appLogFile": "ZefServer.log", "appLogFileCount": "5", "appLogFileSize": "1048576",
      "cmdLogLevel": "info", "cmdLogSinks": "file_screen", "commLogLevel": "info",
      "ddBaseRepoFolder": "DDRepo", "ddLogLevel": "info", "ddUserRepoFolder": "DDRepo",
      "hartLogFile": "Hart.log", "hartLogLevel": "info", "ipAddress": "Loopback", "ipVersion": "IPv4",
      "logFlushTimeout": "3", "settingsFile": "settings.json", "srvLogLevel": "info", "tcpPort": "8000",
      "webLogLevel": "info", "zefAppFolder": "ZefApp"
    },
    "CommunicationServer": {
      "Channels": [
        {"channelId": 0, "channelType": "HartModem", "isOpen": true,
         "channelInfo": {"masterAddress": "PRIMARY", "preambleCount": 5,
                         "serialPortSettings": {"name": "/dev/ttyUSB0", "baudRate": 1200, "parity": "odd"}}},
        {"channelId": 1, "channelType": "HartModem", "isOpen": true,
         "channelInfo": {"masterAddress": "SECONDARY", "preambleCount": 5,
                         "serialPortSettings": {"name": "/dev/ttyUSB1", "baudRate": 1200, "parity": "odd"}}}
      ]
    }
  }
})";

class Api {
public:
    Api() {
        tarvel::zef_server::loggers::commManager()->set_level(spdlog::level::off);
        tarvel::zef_server::loggers::commandManager()->set_level(spdlog::level::info);
        std::ofstream(folder / "settings.json") << kSettings;
        manager = std::make_unique<tarvel::command_manager::CommandManager>(
            tarvel::settings_manager::SettingsManager::create(folder / "settings.json"),
            std::make_shared<tarvel::communication_server::CommunicationServer>(),
            tarvel::dd_repo_manager::DDRepoManager::create(folder / "base", folder / "user"),
            std::make_shared<tarvel::zef_server::ZefServerState>());
    }
    ~Api() {
        manager.reset();
    }
    tarvel::command_manager::CommandManager& run() { return *manager; }

private:
    tarvel::test::TempDir folder;
    std::unique_ptr<tarvel::command_manager::CommandManager> manager;
};

Api& api() {
    static Api made;
    return made;
}

void requests(benchmark::State& state, const std::string& request) {
    auto& manager = api().run();
    for (auto _ : state) benchmark::DoNotOptimize(manager.Run(request));
    state.SetItemsProcessed(state.iterations());
}

void runPing(benchmark::State& state) { requests(state, R"({"jsonrpc":"2.0","method":"ping","id":1})"); }
BENCHMARK(runPing)->Threads(1)->Threads(8)->UseRealTime();

void runReadSettings(benchmark::State& state) {
    requests(state, R"({"jsonrpc":"2.0","method":"readSettings","params":{"section":"ZefServer/Config"},"id":1})");
}
BENCHMARK(runReadSettings)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

namespace tarvel::communication_server {
// No channel type can be made here; neither request reaches a channel.
const ChannelManager::ChannelFactories ChannelManager::channelFactories = {};
}  // namespace tarvel::communication_server
