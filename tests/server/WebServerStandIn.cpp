/*
 * Runs one pass of the reload loop in tests. A function set by a test takes the pass's context if
 * one is set. Otherwise the pass asks the context for its repository manager and communication
 * server, then polls the state every 5 ms until it reads RELOAD or TERMINATE.
 */
#include "WebServerStandIn.h"

#include <chrono>
#include <thread>

#include "communication/CommunicationServer.h"

namespace tarvel::test {

std::function<void(std::shared_ptr<zef_server::ZefServerContext>)> webServerStandIn;

void waitForStop(const std::shared_ptr<zef_server::ZefServerContext>& context) {
    using zef_server::ZefServerStateId;
    const auto state = context->getState();
    while (state->get() != ZefServerStateId::RELOAD && state->get() != ZefServerStateId::TERMINATE) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // as the web server checks between accepts
    }
}

void standInWebServer(std::shared_ptr<zef_server::ZefServerContext> context) {
    // A test's function replaces the whole pass, including the wait below, and the context is
    // moved into it.
    if (test::webServerStandIn) return test::webServerStandIn(std::move(context));
    (void)context->getDDRepoManager();
    (void)context->getCommunicationServer();
    test::waitForStop(context);
}

}  // namespace tarvel::test
