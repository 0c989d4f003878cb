#pragma once
// The web server's components in this process, as a run sets them up ("/rpc" and the app
// folder behind the request checks), with limits a test may shorten, serving on a thread of
// their own until the test stops them.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "helpers/Files.h"
#include "server/ConfigGetters.h"
#include "server/Loggers.h"
#include "server/ZefServerContext.h"
#include "server/ZefServerState.h"
#include "support/LogCapture.h"
#include "support/RawConnection.h"
#include "support/TempDir.h"
#include "web/CommandController.h"
#include "web/HtmlController.h"
#include "web/WebComponents.h"

namespace tarvel::test {

inline const std::string kPing = R"({"jsonrpc":"2.0","method":"ping","id":1})";
inline const std::string kPong = R"({"id":1,"jsonrpc":"2.0","result":{"value":"pong"}})";

class WebFixture : public testing::Test {
protected:
    WebFixture() {
        helpers::createDirectories(dir / "Html");
        helpers::writeTextFile(dir / "Html" / "index.html", "<p>index</p>");
        state->set(zef_server::ZefServerStateId::READY);
    }
    ~WebFixture() override { stop(); }

    /// Binds on `ipAddress` and serves on a thread of its own; false when it could not bind.
    bool start(web_server::ServingLimits limits = {}, const std::string& ipAddress = "Loopback") {
        context->setConfig(std::make_shared<zef_server::startup::config::GetterJson>(nlohmann::json{
            {"settingsFile", (dir / "settings.json").string()},
            {"ddBaseRepoFolder", (dir / "base").string()},
            {"ddUserRepoFolder", (dir / "user").string()},
            {"ipAddress", ipAddress},
            {"ipVersion", "IPv4"},
            {"tcpPort", "0"},
        }));
        try {
            components = std::make_unique<web_server::WebComponents>(context, limits);
        } catch (const std::runtime_error& e) {
            ADD_FAILURE() << e.what();
            return false;
        }
        if (idleSeconds) components->router().set_idle_interval(*idleSeconds, 0);
        web_server::CommandController::addTo(
            components->router(), std::make_shared<web_server::CommandController>(context->getCommandManager(),
                                                                                  components->requestMemory()));
        web_server::HtmlController::addTo(components->router(),
                                          std::make_shared<web_server::HtmlController>(dir / "Html"));
        port = components->port();
        run = std::async(std::launch::async, [this] { components->run([this] { return serving.load(); }); });
        return true;
    }
    /// Asks the run to stop; true once it has returned within the time.
    bool stop(std::chrono::milliseconds within = std::chrono::seconds(10)) {
        serving = false;
        return !run.valid() || run.wait_for(within) == std::future_status::ready;
    }

    /// The raw bytes of the reply to raw request bytes, once the server has closed the connection.
    std::string exchange(const std::string& request) const {
        RawConnection connection(port);
        connection.send(request);
        return connection.receiveAll();
    }

    // Made first and dropped last: the server's threads log into it.
    LogCapture log{{zef_server::loggers::webServer(), zef_server::loggers::commandManager()}, "%n %l %v"};
    TempDir dir;
    std::shared_ptr<zef_server::ZefServerState> state = std::make_shared<zef_server::ZefServerState>();
    std::shared_ptr<zef_server::ZefServerContext> context = std::make_shared<zef_server::ZefServerContext>(state);
    std::atomic<bool> serving{true};
    /// Set before start: the accept loop's longest wait between two looks at `serving`.
    std::optional<int> idleSeconds;
    std::unique_ptr<web_server::WebComponents> components;
    std::future<void> run;
    int port = 0;
};

/// The status of the first reply in raw bytes; 0 for none.
inline int statusOf(const std::string& received) {
    return received.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(received.c_str() + 9) : 0;
}

/// POST "/rpc" of `body`, as raw bytes.
inline std::string rpc(const std::string& body) {
    return "POST /rpc HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

/// Raw bytes to the port on a thread of their own; the reply once the server has closed.
inline std::future<std::string> exchangeLater(int port, std::string request) {
    return std::async(std::launch::async, [port, request = std::move(request)] {
        RawConnection connection(port);
        connection.send(request);
        return connection.receiveAll(std::chrono::seconds(60));
    });
}

}  // namespace tarvel::test
