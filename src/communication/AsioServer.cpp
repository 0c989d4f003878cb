#include "communication/AsioServer.h"

#include <exception>
#include <memory>

#include <boost/asio/post.hpp>

#include "base/Loggers.h"

namespace tarvel::communication_server {

using zef_server::loggers::commManager;

namespace {
void logNeverAnswered(const std::string& serverName) {
    commManager()->error("ASIO server '{}' sync request 'future' error", serverName);
}
}  // namespace

AsioServer::AsioServer(const std::string& name) : name(name), workGuard(boost::asio::make_work_guard(ioContext)) {
    thread = std::thread([this] { runLoop(); });
}

AsioServer::AsioServer() : AsioServer("noName") {}

AsioServer::~AsioServer() {
    // Nothing here can wake a loop that refuses to stop; leaving the thread running over freed
    // members would be worse than the terminate that the joinable thread then causes.
    stop();
    workGuard.reset();
}

void AsioServer::restart() {}

void AsioServer::stop() {
    if (stopped.exchange(true)) return;
    ioContext.stop();
    if (thread.joinable()) thread.join();
}

template <typename Step>
void AsioServer::guarded(Step&& step) {
    try {
        step();
    } catch (const std::exception& e) {
        commManager()->critical("ASIO server '{}' restarted, exception: {}", name, e.what());
    } catch (...) {
        commManager()->critical("ASIO server '{}' restarted", name);
    }
}

void AsioServer::runLoop() {
    for (;;) {
        commManager()->trace("ASIO server '{}' started", name);
        // A throwing handler ends the run without stopping the loop: running it again (never
        // restart(), which would drop a pending stop) goes on with the handlers still queued.
        // One handler at a time, so that none runs once a stop is asked for: Windows' loop
        // would otherwise go on with every handler queued before the stop.
        guarded([this] {
            while (!stopped && ioContext.run_one() != 0) {
            }
            commManager()->trace("ASIO server '{}' stopped", name);
        });
        if (stopped) return;
        guarded([this] { restart(); });
        if (stopped) return;
    }
}

std::future<bool> AsioServer::postRequest(const std::function<void()>& request) {
    auto done = std::make_shared<std::promise<bool>>();
    auto result = done->get_future();
    boost::asio::post(ioContext, [this, &request, done] {
        try {
            request();
            done->set_value(true);
        } catch (...) {
            commManager()->error("ASIO server '{}' sync request error", name);
            done->set_value(false);
        }
    });
    return result;
}

bool AsioServer::waitRequest(std::future<bool>& result, const std::string& serverName) {
    try {
        return result.get();
    } catch (const std::future_error&) {
        logNeverAnswered(serverName);
        return false;
    }
}

bool AsioServer::syncRequest(const std::function<void()>& request) {
    // The server may be destroyed while we wait (its handler then breaks the promise), so the
    // wait must not read its name.
    const std::string serverName = name;
    if (stopped || ioContext.get_executor().running_in_this_thread()) {
        // Queued behind ourselves, or on a loop that no longer runs: it would never be answered.
        logNeverAnswered(serverName);
        return false;
    }
    auto result = postRequest(request);
    return waitRequest(result, serverName);
}

}  // namespace tarvel::communication_server
