#pragma once
// One pass of the reload loop as far as the web server goes: its state, context and components,
// serving on a thread of its own until its state asks for a stop, and what it hands the next.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "WebFixture.h"

namespace tarvel::test {

/// One pass's web server: its state, context and components, serving on a thread of its own
/// until its state asks for a stop.
class Pass {
public:
    /// `handed` and `previous` as the reload loop gives them: the listener the pass before handed
    /// on, and where it listened.
    Pass(const TempDir& dir, const std::string& ipAddress, const std::string& tcpPort,
         std::optional<zef_server::HandedListener> handed = std::nullopt,
         std::optional<zef_server::ListenedOn> previous = std::nullopt) {
        state->set(zef_server::ZefServerStateId::READY);
        context->setConfig(servingConfig(dir, ipAddress, tcpPort));
        context->setAcrossPasses({std::move(previous), std::move(handed), {}, {}});
        components = std::make_unique<web_server::WebComponents>(context);
        web_server::WebComponents::addEndpoints(
            components->routes(), std::make_shared<web_server::CommandController>(context->getCommandManager()),
            std::make_shared<web_server::HtmlController>(dir / "Html"));
        run = std::async(std::launch::async, [this] { components->run([this] { return context->keepServing(); }); });
    }
    ~Pass() { (void)end(&zef_server::ZefServerState::terminate); }

    int port() const { return components->port(); }
    std::size_t connections() const { return components->serving().connections(); }
    /// Waits until the pass has `count` connections open; false when it did not within the time.
    bool waitForConnections(std::size_t count) const {
        return becomes([&] { return connections() == count; });
    }
    /// Ends the serving with a reload or terminate; the listener it hands on, if any.
    std::optional<zef_server::HandedListener> end(void (zef_server::ZefServerState::*stop)()) {
        if (!run.valid()) return std::nullopt;
        (state.get()->*stop)();
        context->wakeServing();
        EXPECT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        run.get();
        return context->takeHandedListener();
    }

private:
    std::shared_ptr<zef_server::ZefServerState> state = std::make_shared<zef_server::ZefServerState>();
    std::shared_ptr<zef_server::ZefServerContext> context = std::make_shared<zef_server::ZefServerContext>(state);
    std::unique_ptr<web_server::WebComponents> components;
    std::future<void> run;
};

// On Windows a socket handed over must leave the completion port of the server that made it for
// the next one's, which wine and Windows before 8.1 cannot do (there the next pass binds anew).
#ifdef _WIN32
#define REQUIRE_HANDED_OVER(handed) \
    if (!((handed) && (handed)->socket.held())) GTEST_SKIP() << "this system cannot take a socket off its completion port"
#else
#define REQUIRE_HANDED_OVER(handed) \
    ASSERT_TRUE((handed) && (handed)->socket.held()) << "the listener was not kept for the next pass"
#endif

// The same for the connections handed along with it: `count` of them.
#ifdef _WIN32
#define REQUIRE_CONNECTIONS_HANDED(handed, count)                 \
    if (!((handed) && (handed)->connections.size() == (count))) \
    GTEST_SKIP() << "this system cannot take a socket off its completion port"
#else
#define REQUIRE_CONNECTIONS_HANDED(handed, count) \
    ASSERT_TRUE((handed) && (handed)->socket.held()) << "the listener was not kept for the next pass"; \
    ASSERT_EQ((handed)->connections.size(), (count)) << "connections handed over"
#endif

}  // namespace tarvel::test
