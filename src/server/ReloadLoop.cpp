#include "server/ReloadLoop.h"

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/Interrupts.h"
#include "server/Loggers.h"
#include "server/Version.h"
#include "server/ZefServer.h"

namespace tarvel::zef_server {
namespace {

using loggers::cout;
using loggers::zefServer;

// The Ctrl+C hook of the serving pass. The watcher thread calls it under the lock, so a hook
// replaced or emptied is no longer running.
std::mutex hookMutex;
std::function<void(int)> interruptHook;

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

enum class PassEnd { STOPPED, RELOAD };

// `listener`: where the pass before listened, at a reload; where this pass listened, after it.
PassEnd runPass(int argc, const char* const* argv, std::optional<ListenedOn>& listener,
                const std::shared_ptr<DataFolderLock>& dataFolder) {
    auto server = std::make_shared<ZefServer>(argc, argv);
    server->getContext()->setPreviousListener(listener);
    server->getContext()->setDataFolderLock(dataFolder);
    server->init();
    if (server->getState()->get() != ZefServerStateId::READY) {
        server.reset();
        zefServer()->info("Stopped");
        return PassEnd::STOPPED;
    }
    zefServer()->info(fmt::format("Started, version: {}", versionText()));

    {
        ServingInterrupts interrupts([state = std::weak_ptr<ZefServerState>(server->getState()),
                                      context = std::weak_ptr<ZefServerContext>(server->getContext())](int) {
            const auto current = state.lock();
            if (!current || current->get() != ZefServerStateId::READY) return;
            current->terminate();
            // The web server would see it at its next look at the state, up to a second later.
            if (const auto serving = context.lock()) serving->wakeServing();
        });
        server->run();
    }

    if (server->getState()->get() == ZefServerStateId::TERMINATE) {
        cout()->warn("\nZefServer has been terminated by the user!");
        zefServer()->warn("Has been terminated by the user");
        server.reset();
        zefServer()->info("Stopped");
        return PassEnd::STOPPED;
    }
    cout()->warn("\nZefServer is reloading by the user!");
    zefServer()->warn("Is reloading by the user");
    listener = server->getContext()->listener();
    return PassEnd::RELOAD;
}

}  // namespace

int utf8Main(int argc, const char* const* argv) {
    try {
        std::optional<ListenedOn> listener;
        const auto dataFolder = std::make_shared<DataFolderLock>();  // held from the first pass to the end
        while (runPass(argc, argv, listener, dataFolder) == PassEnd::RELOAD) {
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
    cout()->warn("\nZefServer is about to stop...");
    std::lock_guard lock(hookMutex);
    if (interruptHook) interruptHook(signal);
}

}  // namespace tarvel::zef_server
