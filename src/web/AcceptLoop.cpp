#include "web/ConnectionThreads.h"

#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "server/Loggers.h"

namespace tarvel::web_server {

ConnectionThreads::ConnectionThreads(std::function<bool()> serving, std::function<void()> stopListening)
    : serving(std::move(serving)), stopListening(std::move(stopListening)) {}

ConnectionThreads::~ConnectionThreads() { shutdown(); }

void ConnectionThreads::enqueue(std::function<void()> serveConnection) {
    reap();
    if (!keepServing()) {
        // The listener is closed now, so the library ends the connection without reading it.
        serveConnection();
        return;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto serve = [serveConnection, done] {
        try {
            serveConnection();
        } catch (const std::exception& e) {
            zef_server::loggers::webServer()->error(fmt::format("Connection error: {}", e.what()));
        } catch (...) {
            zef_server::loggers::webServer()->error("Connection error");
        }
        *done = true;
    };
    threads.push_back({std::thread(), done});  // the thread's place first: a started thread is never dropped
    try {
        threads.back().thread = std::thread(serve);
    } catch (const std::system_error& e) {
        threads.pop_back();
        // Out of threads: this connection is served here, and the accept loop waits for it.
        zef_server::loggers::webServer()->error(fmt::format("Connection thread error: {}", e.what()));
        serve();
    }
}

void ConnectionThreads::shutdown() {
    for (auto& connection : threads) connection.thread.join();
    threads.clear();
}

void ConnectionThreads::on_idle() {
    reap();
    (void)keepServing();
}

bool ConnectionThreads::keepServing() {
    if (serving()) return true;
    stopListening();
    return false;
}

void ConnectionThreads::reap() {
    for (auto it = threads.begin(); it != threads.end();) {
        if (*it->done) {
            it->thread.join();
            it = threads.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace tarvel::web_server
