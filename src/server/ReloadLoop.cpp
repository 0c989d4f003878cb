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

// The Ctrl+C hook of the serving pass. The watcher thread may call it while the main thread
// replaces it, hence the lock.
std::mutex hookMutex;
std::function<void(int)> interruptHook;

void setInterruptHook(std::function<void(int)> hook) {
    std::function<void(int)> previous;  // destroyed after the lock is released
    std::lock_guard lock(hookMutex);
    previous = std::exchange(interruptHook, std::move(hook));
}

// The handler is armed for exactly the time the pass serves, also when serving fails.
class ArmedInterrupts {
public:
    ArmedInterrupts() { platform::armInterruptHandler(); }
    ~ArmedInterrupts() { platform::disarmInterruptHandler(); }
    ArmedInterrupts(const ArmedInterrupts&) = delete;
    ArmedInterrupts& operator=(const ArmedInterrupts&) = delete;
};

enum class PassEnd { STOPPED, RELOAD };

// `listener`: where the pass before listened, at a reload; where this pass listened, after it.
PassEnd runPass(int argc, const char* const* argv, std::optional<ListenedOn>& listener) {
    auto server = std::make_shared<ZefServer>(argc, argv);
    server->getContext()->setPreviousListener(listener);
    server->init();
    if (server->getState()->get() != ZefServerStateId::READY) {
        server.reset();
        zefServer()->info("Stopped");
        return PassEnd::STOPPED;
    }
    zefServer()->info(fmt::format("Started, version: {}", versionText()));

    // The hook holds the pass's state, not the pass: the watcher thread must never be the one
    // that releases the pass's components.
    setInterruptHook([state = std::weak_ptr<ZefServerState>(server->getState())](int) {
        if (const auto current = state.lock(); current && current->get() == ZefServerStateId::READY) {
            current->terminate();
        }
    });
    {
        ArmedInterrupts armed;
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
        while (runPass(argc, argv, listener) == PassEnd::RELOAD) {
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
