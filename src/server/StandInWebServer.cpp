// Stands in for the web server library until it lands: makes the pass's components as the web
// server does at its start (the stored channels are restored) and waits for a reload or
// termination, serving nothing.

#include <chrono>
#include <memory>
#include <thread>

#include "server/Loggers.h"
#include "server/RunWebServer.h"
#include "server/ZefServerContext.h"

namespace tarvel::web_server {

void runWebServer(std::shared_ptr<zef_server::ZefServerContext> context) {
    (void)context->getDDRepoManager();
    (void)context->getCommunicationServer();
    zef_server::loggers::cout()->warn("No web server in this build: nothing is served; Ctrl+C stops the server.");
    const auto state = context->getState();
    for (;;) {
        const auto value = state->get();
        if (value == zef_server::ZefServerStateId::RELOAD || value == zef_server::ZefServerStateId::TERMINATE) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace tarvel::web_server
