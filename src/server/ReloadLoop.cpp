#include "server/ReloadLoop.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/Loggers.h"
#include "base/Version.h"
#include "communication/OwedChannelList.h"
#include "platform/Interrupts.h"
#include "server/AcrossPasses.h"
#include "server/ZefServer.h"

namespace tarvel::zef_server {
namespace {

using loggers::cout;
using loggers::zefServer;

// The Ctrl+C hook of the serving pass. The watcher thread calls it under the lock, so a hook
// replaced or emptied is no longer running.
std::mutex hookMutex;
std::function<void(int)> interruptHook;

// A termination request or hang-up taken since the loop began (0: none). It ends the loop
// whatever a pass is doing: serving, waiting for a reload, or starting.
std::atomic<int> stopSignal{0};

void setInterruptHook(std::function<void(int)> hook) {
    std::function<void(int)> previous;  // destroyed after the lock is released
    std::lock_guard lock(hookMutex);
    previous = std::exchange(interruptHook, std::move(hook));
}

// The hook is set and the handler armed for exactly the time the pass serves, also when serving
// fails. The hook is emptied before the pass is released: it holds the pass only weakly, and the
// watcher thread must never be the one that releases the pass's components.
class ServingInterrupts {
public:
    explicit ServingInterrupts(std::function<void(int)> hook) {
        setInterruptHook(std::move(hook));
        platform::armInterruptHandler();
    }
    ~ServingInterrupts() {
        platform::disarmInterruptHandler();
        setInterruptHook(nullptr);
    }
    ServingInterrupts(const ServingInterrupts&) = delete;
    ServingInterrupts& operator=(const ServingInterrupts&) = delete;
};

// Termination requests and hang-ups are taken for the whole loop, between passes too.
class LoopInterrupts {
public:
    LoopInterrupts() {
        stopSignal = 0;
        platform::armStopRequests();
    }
    ~LoopInterrupts() { platform::disarmInterrupts(); }
    LoopInterrupts(const LoopInterrupts&) = delete;
    LoopInterrupts& operator=(const LoopInterrupts&) = delete;
};

enum class PassEnd { STOPPED, RELOAD };

// A data folder moved away or re-pointed ends the run with its message, whatever else ended the
// pass; a store may find it so while the pass's components go.
void endIfFolderLost(const DataFolderLock& dataFolder) {
    if (const auto lost = dataFolder.lostMessage()) throw std::runtime_error(*lost);
}

void stopped(std::shared_ptr<ZefServer>& server, const DataFolderLock& dataFolder) {
    server.reset();
    endIfFolderLost(dataFolder);
    zefServer()->info("Stopped");
}

// A service manager's or a closed terminal's stop, not the user's.
PassEnd stopBySignal(std::shared_ptr<ZefServer>& server, const DataFolderLock& dataFolder, int signal) {
    const auto name = platform::signalName(signal);
    cout()->warn(fmt::format("\nZefServer has been stopped by signal {}!", name));
    zefServer()->warn(fmt::format("Has been stopped by signal {}", name));
    stopped(server, dataFolder);
    return PassEnd::STOPPED;
}

PassEnd runPass(int argc, const char* const* argv, const ServePass& serve, AcrossPasses& run) {
    const auto folderLock = run.dataFolder;
    const auto& dataFolder = *folderLock;
    auto server = std::make_shared<ZefServer>(argc, argv);
    server->getContext()->setAcrossPasses(std::move(run));
    server->init();
    // A command ran ("version", "help", "config"): nothing started, so no "Stopped" either; the
    // command's output is all its standard output holds, and its log no line of a stop.
    if (server->getState()->get() != ZefServerStateId::READY) return PassEnd::STOPPED;
    // Taken while the pass started: it does not serve.
    if (const int signal = stopSignal) return stopBySignal(server, dataFolder, signal);
    zefServer()->info(fmt::format("Started, version: {}", versionText()));

    {
        const auto hook = [state = std::weak_ptr<ZefServerState>(server->getState()),
                           context = std::weak_ptr<ZefServerContext>(server->getContext())](int) {
            // Ctrl+C is the console user's: a reload pending goes on.
            const auto current = state.lock();
            if (!current || !current->terminateIfServing()) return;
            // Else the web server would see it only at its next look at the state.
            if (const auto serving = context.lock()) serving->wakeServing();
        };
        ServingInterrupts interrupts(hook);
        // One taken before the hook was in place finds it now.
        if (const int signal = stopSignal) hook(signal);
        server->run(serve);
    }

    endIfFolderLost(dataFolder);
    // A reload pending gives way to it too.
    if (const int signal = stopSignal) return stopBySignal(server, dataFolder, signal);
    if (server->getState()->get() == ZefServerStateId::TERMINATE) {
        cout()->warn("\nZefServer has been terminated by the user!");
        zefServer()->warn("Has been terminated by the user");
        stopped(server, dataFolder);
        return PassEnd::STOPPED;
    }
    cout()->warn("\nZefServer is reloading by the user!");
    zefServer()->warn("Is reloading by the user");
    run = server->getContext()->takeAcrossPasses();
    // Before the components go: a channel list they cannot store is the next pass's to store.
    run.owedChannels->expectNextPass();
    return PassEnd::RELOAD;
}

}  // namespace

int utf8Main(int argc, const char* const* argv, const ServePass& serve) {
    try {
        const LoopInterrupts interrupts;
        // The data folder held from the first pass to the end.
        AcrossPasses run{{}, {}, std::make_shared<DataFolderLock>(),
                         std::make_shared<communication_server::OwedChannelList>()};
        while (runPass(argc, argv, serve, run) == PassEnd::RELOAD) {
        }
        return 0;
    } catch (const std::system_error& e) {
        cout()->critical(fmt::format("\nAbnormal termination: {}, {}!", e.code().category().name(), e.what()));
        zefServer()->critical(fmt::format("Abnormal termination: {}, {}", e.code().category().name(), e.what()));
    } catch (const std::exception& e) {
        cout()->critical(fmt::format("\nAbnormal termination: {}!", e.what()));
        zefServer()->critical(fmt::format("Abnormal termination: {}", e.what()));
    }
    return 1;
}

void onInterrupt(int signal) {
    // Before the hook is looked for: see runPass.
    if (platform::isStopRequest(signal)) stopSignal = signal;
    cout()->warn("\nZefServer is about to stop...");
    std::lock_guard lock(hookMutex);
    if (interruptHook) interruptHook(signal);
}

}  // namespace tarvel::zef_server
