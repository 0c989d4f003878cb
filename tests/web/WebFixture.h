#pragma once
// The web server's components in this process, as a run sets them up ("/rpc" and the app
// folder behind the request checks), with limits a test may shorten, serving on a thread of
// their own until the test stops them; and helpers for raw requests and replies.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/Loggers.h"
#include "base/ZefServerState.h"
#include "config/ConfigGetters.h"
#include "helpers/Files.h"
#include "server/ZefServerContext.h"
#include "support/LogCapture.h"
#include "support/RawConnection.h"
#include "support/TempDir.h"
#include "web/CommandController.h"
#include "web/HtmlController.h"
#include "web/WebComponents.h"

namespace tarvel::test {

inline const std::string kPing = R"({"jsonrpc":"2.0","method":"ping","id":1})";
inline const std::string kPong = R"({"id":1,"jsonrpc":"2.0","result":{"value":"pong"}})";

/// What a pass of the web server is started with: its files in `dir`, listening over IPv4.
inline std::shared_ptr<zef_server::startup::config::GetterJson> servingConfig(const TempDir& dir,
                                                                             const std::string& ipAddress,
                                                                             const std::string& tcpPort) {
    return std::make_shared<zef_server::startup::config::GetterJson>(nlohmann::json{
        {"settingsFile", (dir / "settings.json").string()},
        {"ddBaseRepoFolder", (dir / "base").string()},
        {"ddUserRepoFolder", (dir / "user").string()},
        {"ipAddress", ipAddress},
        {"ipVersion", "IPv4"},
        {"tcpPort", tcpPort},
    });
}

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
        context->setConfig(servingConfig(dir, ipAddress, "0"));
        try {
            components = std::make_unique<web_server::WebComponents>(context, limits);
        } catch (const std::runtime_error& e) {
            ADD_FAILURE() << e.what();
            return false;
        }
        web_server::WebComponents::addEndpoints(
            components->routes(), std::make_shared<web_server::CommandController>(context->getCommandManager()),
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

    /// The raw bytes of the reply to raw request bytes, read by its length.
    std::string exchange(const std::string& request) const {
        RawConnection connection(port);
        connection.send(request);
        return connection.receiveReply();
    }

    // Made first and dropped last: the server's threads log into it.
    LogCapture log{{zef_server::loggers::webServer(), zef_server::loggers::commandManager()}, "%n %l %v"};
    TempDir dir;
    std::shared_ptr<zef_server::ZefServerState> state = std::make_shared<zef_server::ZefServerState>();
    std::shared_ptr<zef_server::ZefServerContext> context = std::make_shared<zef_server::ZefServerContext>(state);
    std::atomic<bool> serving{true};
    std::unique_ptr<web_server::WebComponents> components;
    std::future<void> run;
    int port = 0;
};

/// The status of the first reply in raw bytes; 0 for none.
inline int statusOf(const std::string& received) {
    return received.rfind("HTTP/1.", 0) == 0 ? std::atoi(received.c_str() + 9) : 0;
}

/// The value of a header of the first reply in raw bytes (the name as the server writes it);
/// empty when there is none.
inline std::string headerOf(const std::string& received, const std::string& name) {
    const auto head = received.substr(0, received.find("\r\n\r\n"));
    const auto at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    const auto start = at + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
}

/// The body of the first reply in raw bytes.
inline std::string bodyOf(const std::string& received) {
    const auto headEnd = received.find("\r\n\r\n");
    return headEnd == std::string::npos ? "" : received.substr(headEnd + 4);
}

/// POST "/rpc" of `body`, as raw bytes.
inline std::string rpc(const std::string& body) {
    return "POST /rpc HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

/// Waits until `condition()` holds, looking every 10 ms; false when it did not within the time.
template <typename Condition>
bool becomes(Condition&& condition, std::chrono::milliseconds within = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

/// Raw bytes to the port on a thread of their own; the reply, read by its length.
inline std::future<std::string> exchangeLater(int port, std::string request) {
    return std::async(std::launch::async, [port, request = std::move(request)] {
        RawConnection connection(port);
        connection.send(request);
        return connection.receiveReply(std::chrono::seconds(60));
    });
}

}  // namespace tarvel::test
