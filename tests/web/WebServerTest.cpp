// The web server in this process: runWebServer over a context of its own, on a thread, reached
// through the loopback interface.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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
#include "web/RunWebServer.h"
#include "web/WebComponents.h"
#include "WebFixture.h"

namespace {

using namespace std::chrono_literals;
using namespace tarvel::zef_server;
using nlohmann::json;
using tarvel::test::RawConnection;
namespace loggers = tarvel::zef_server::loggers;

using tarvel::test::bodyOf;
using tarvel::test::headerOf;
using tarvel::test::kPing;
using tarvel::test::kPong;
using tarvel::test::statusOf;

/// A request of `method` for `target` with the header lines given and a body, as a client sends it.
std::string request(const std::string& method, const std::string& target, const std::string& headers = "",
                    const std::string& body = "") {
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
           (body.empty() && method != "POST" ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n") +
           "\r\n" + body;
}

std::string call(const std::string& method) {
    return json{{"jsonrpc", "2.0"}, {"method", method}, {"id", 1}}.dump();
}

class WebServerTest : public testing::Test {
protected:
    WebServerTest() {
        tarvel::helpers::createDirectories(dir / "Html");
        tarvel::helpers::writeTextFile(dir / "Html" / "index.html", "<p>index</p>");
        tarvel::helpers::writeTextFile(dir / "Html" / "README", "readme");
        state->set(ZefServerStateId::READY);
    }
    void TearDown() override {
        state->terminate();
        if (run.valid()) run.wait();
    }

    std::shared_ptr<startup::GetterBase> config(const json& overrides = json::object()) const {
        json values = {
            {"settingsFile", (dir / "settings.json").string()},
            {"ddBaseRepoFolder", (dir / "base").string()},
            {"ddUserRepoFolder", (dir / "user").string()},
            {"zefAppFolder", (dir / "Html").string()},
            {"ipAddress", "Loopback"},
            {"ipVersion", "IPv4"},
            {"tcpPort", "0"},
        };
        values.update(overrides);
        return std::make_shared<startup::config::GetterJson>(values);
    }
    /// Starts the server on its own thread; the port it serves on.
    int start(const json& overrides = json::object()) {
        context->setConfig(config(overrides));
        run = std::async(std::launch::async, [this] { tarvel::web_server::runWebServer(context); });
        const auto line = log.waitFor("cout info Running on port ");
        if (!line) {
            ADD_FAILURE() << "not serving";
            return 0;
        }
        return std::stoi(line->substr(line->rfind(' ') + 1));
    }
    /// True once the run has returned (or thrown) within the time; generous for a busy machine.
    bool ended(std::chrono::seconds within = 10s) { return run.wait_for(within) == std::future_status::ready; }
    std::vector<std::string> webLines() const {
        std::vector<std::string> lines;
        for (const auto& line : log.lines()) {
            if (line.rfind("cout ", 0) == 0 || line.rfind("WebServer ", 0) == 0) lines.push_back(line);
        }
        return lines;
    }

    /// Serves until the method asks for a stop; then the run returns, having logged its lines.
    void servesUntil(const std::string& method) {
        const int port = start();
        ASSERT_GT(port, 0);

        // One kept-alive connection, as a browser's.
        RawConnection client(port);
        client.send(request("POST", "/rpc", "Content-Type: text/plain\r\n", kPing));
        auto reply = client.receiveReply();
        EXPECT_EQ(statusOf(reply), 200);
        EXPECT_EQ(bodyOf(reply), kPong);
        EXPECT_EQ(headerOf(reply, "Content-Type"), "application/json");
        EXPECT_EQ(headerOf(reply, "Connection"), "");  // kept alive
        client.send(request("GET", "/"));
        EXPECT_EQ(bodyOf(client.receiveReply()), "<p>index</p>");

        client.send(request("POST", "/rpc", "", call(method)));
        reply = client.receiveReply();
        EXPECT_EQ(bodyOf(reply), R"({"id":1,"jsonrpc":"2.0","result":{"value":null}})");
        // A reload hands the connection to the next pass with the listener, where the system lets
        // a socket go; the end of the serving otherwise ends it.
        const bool keptAlive = headerOf(reply, "Connection") != "close";
#ifndef _WIN32
        EXPECT_EQ(keptAlive, method == "reload") << "the serving stops";
#endif
        ASSERT_TRUE(ended());
        run.get();
        if (auto handed = context->takeHandedListener(); handed && keptAlive) {
            EXPECT_EQ(handed->connections.size(), 1u);
        }
        EXPECT_EQ(client.receiveAll(), "");
        EXPECT_TRUE(client.closed);

        const auto running = "Running on port " + std::to_string(port);
        const auto open = "Open http://127.0.0.1:" + std::to_string(port) + "/ in the browser";
        const std::string listener = method == "reload" ? "kept for the next pass" : "closed";
        EXPECT_EQ(webLines(), (std::vector<std::string>{"WebServer trace Started", "cout info " + running,
                                                        "WebServer info " + running, "cout info " + open,
                                                        "WebServer info " + open,
                                                        "WebServer trace Stopped: the listener is " + listener,
                                                        "WebServer trace Stopped"}));
        // The command manager stays the context's; the run only let go of it.
        EXPECT_EQ(log.count("CommandManager trace Stopped"), 0u);
        EXPECT_EQ(context->getCommandManager().use_count(), 2);
    }

    // Made first and dropped last: the server's threads log into it.
    tarvel::test::LogCapture log{
        {loggers::cout(), loggers::webServer(), loggers::commandManager(), loggers::commManager()}, "%n %l %v"};
    tarvel::test::TempDir dir;
    std::shared_ptr<ZefServerState> state = std::make_shared<ZefServerState>();
    std::shared_ptr<ZefServerContext> context = std::make_shared<ZefServerContext>(state);
    std::future<void> run;
};

TEST_F(WebServerTest, ServesUntilTerminate) { servesUntil("terminate"); }

TEST_F(WebServerTest, ServesUntilReload) { servesUntil("reload"); }

TEST_F(WebServerTest, AStopAskedForBetweenLooksIsSeenWhenAConnectionArrives) {
    const int port = start();
    state->terminate();
    RawConnection connection(port);
    // Either the listener is closed already, or this connection is closed unserved.
    if (connection.connected()) {
        connection.send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
        EXPECT_EQ(connection.receiveAll(), "");
        EXPECT_TRUE(connection.closed);
    }
    EXPECT_TRUE(ended());
}

TEST_F(WebServerTest, AConnectionThatSendsNothingIsClosedAndHoldsNoStop) {
    const int port = start();
    RawConnection idle(port);
    ASSERT_TRUE(idle.connected());
    // At the head's deadline, 10 s after the accept: while there is room, a connection opened
    // ahead of its request keeps its place until then.
    EXPECT_EQ(idle.receiveAll(20s), "");
    EXPECT_TRUE(idle.closed) << "the server kept an idle connection open";
    RawConnection waiting(port);
    ASSERT_TRUE(waiting.connected());
    state->terminate();
    EXPECT_TRUE(ended());
}

TEST_F(WebServerTest, WholeRepliesWithoutAnAddedTypeAndRefusedHosts) {
    const int port = start();
    RawConnection client(port);
    client.send(request("GET", "/README"));
    auto reply = client.receiveReply();
    EXPECT_EQ(statusOf(reply), 200);
    EXPECT_EQ(bodyOf(reply), "readme");
    EXPECT_EQ(reply.find("Content-Type"), std::string::npos) << reply;
    EXPECT_EQ(log.count("WebServer error Unknown Mime-Type. Header not set"), 1u);

    // A Range header is not served: files and replies go whole.
    client.send(request("GET", "/", "Range: bytes=0-1\r\n"));
    reply = client.receiveReply();
    EXPECT_EQ(statusOf(reply), 200);
    EXPECT_EQ(bodyOf(reply), "<p>index</p>");
    client.send(request("POST", "/rpc", "Range: bytes=0-1\r\n", kPing));
    reply = client.receiveReply();
    EXPECT_EQ(statusOf(reply), 200);
    EXPECT_EQ(bodyOf(reply), kPong);

    RawConnection other(port);
    other.send("GET / HTTP/1.1\r\nHost: evil.example:8000\r\n\r\n");
    EXPECT_EQ(statusOf(other.receiveReply()), 403);
    EXPECT_TRUE(log.waitFor("WebServer warning Request refused: GET /, Host 'evil.example:8000', Origin ''", 0ms));
}

// Files go out as they lie on the disk, read in pieces as they are sent: whole and intact, with
// their length (HEAD too), and not compressed, whatever the client accepts: compressing would hold
// each reply whole.
TEST_F(WebServerTest, FilesGoOutWholeInPiecesAsTheyAreOnTheDisk) {
    std::string content(9u << 20, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>("var x = 1;\n"[i % 11] + i / 4096 % 3);
    tarvel::helpers::writeBinaryFile(dir / "Html" / "app.js", tarvel::helpers::Bytes(content.begin(), content.end()));
    tarvel::helpers::writeTextFile(dir / "Html" / "empty.json", "");
    const int port = start();
    RawConnection client(port);
    client.send(request("GET", "/app.js", "Accept-Encoding: gzip, deflate, br\r\n"));
    auto reply = client.receiveReply();
    EXPECT_EQ(statusOf(reply), 200);
    EXPECT_EQ(headerOf(reply, "Content-Type"), "text/javascript");
    EXPECT_EQ(headerOf(reply, "Content-Length"), std::to_string(content.size()));
    EXPECT_EQ(reply.find("Content-Encoding"), std::string::npos);
    EXPECT_TRUE(bodyOf(reply) == content) << "the bytes differ from the file's";

    client.send(request("HEAD", "/app.js"));
    reply = client.receiveReply(10s, true);
    EXPECT_EQ(statusOf(reply), 200);
    EXPECT_EQ(headerOf(reply, "Content-Type"), "text/javascript");
    EXPECT_EQ(headerOf(reply, "Content-Length"), std::to_string(content.size()));
    EXPECT_EQ(bodyOf(reply), "");

    client.send(request("GET", "/empty.json"));
    reply = client.receiveReply();
    EXPECT_EQ(statusOf(reply), 200);
    EXPECT_EQ(headerOf(reply, "Content-Type"), "application/json");
    EXPECT_EQ(headerOf(reply, "Content-Length"), "0");
    EXPECT_EQ(bodyOf(reply), "");
}

// One connection's replies share what they are read through, grown and let go as the files go
// from small to large and back: each file still comes whole, none with bytes of the one before.
TEST_F(WebServerTest, FilesOfEverySizeOneAfterTheOtherOnOneConnectionComeWhole) {
    const std::size_t sizes[] = {2048, 3, 70000, 1, 65536, 4096, 4097, 200000, 2048};
    for (std::size_t n = 0; n < std::size(sizes); ++n) {
        std::string content(sizes[n], '\0');
        for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + (i * 7 + n) % 26);
        tarvel::helpers::writeBinaryFile(dir / "Html" / (std::to_string(n) + ".js"),
                                         tarvel::helpers::Bytes(content.begin(), content.end()));
    }
    const int port = start();
    RawConnection client(port);
    for (std::size_t n = 0; n < std::size(sizes); ++n) {
        client.send(request("GET", "/" + std::to_string(n) + ".js"));
        const auto reply = client.receiveReply();
        ASSERT_EQ(statusOf(reply), 200) << "file " << n;
        const auto body = bodyOf(reply);
        ASSERT_EQ(body.size(), sizes[n]) << "file " << n;
        for (std::size_t i = 0; i < body.size(); ++i) {
            ASSERT_EQ(body[i], static_cast<char>('a' + (i * 7 + n) % 26)) << "file " << n << ", byte " << i;
        }
    }
}

// The head has promised the file's length: a file cut while it is sent ends the connection short
// of it, rather than carry a reply the client would take for whole; the server serves on. A file
// removed meanwhile is still read where the system keeps an open file's bytes (Linux), or ends
// short the same way; either way no byte comes that was not the file's.
TEST_F(WebServerTest, AFileCutOrRemovedWhileItIsSentEndsItsReplyCleanly) {
    // More than the two ends' socket buffers hold: the server is still sending it when it changes.
    constexpr std::uintmax_t kSize = 32u << 20;
    struct Case {
        const char* name;
        void (*change)(const std::filesystem::path& file);
        bool mayComeWhole;
    };
    const Case cases[] = {
        {"cut to nothing", [](const std::filesystem::path& f) { std::filesystem::resize_file(f, 0); }, false},
        {"cut to half", [](const std::filesystem::path& f) { std::filesystem::resize_file(f, kSize / 2); }, false},
        {"removed",
         [](const std::filesystem::path& f) {
             std::error_code ignored;  // Windows may refuse while the server holds it open
             std::filesystem::remove(f, ignored);
         },
         true},
    };
    const int port = start();
    for (const auto& c : cases) {
        // A file of its own each: the one before may still be open in the server a moment.
        const std::string name = "large" + std::to_string(&c - cases) + ".fm8";
        const auto file = dir / "Html" / name;
        tarvel::helpers::writeTextFile(file, "");
        std::filesystem::resize_file(file, kSize);
        RawConnection client(port);
        client.send(request("GET", "/" + name));
        ASSERT_TRUE(client.readable(10s)) << c.name;
        c.change(file);
        const auto received = client.receiveReply(30s);
        const auto body = bodyOf(received);
        EXPECT_EQ(statusOf(received), 200) << c.name;
        if (!(c.mayComeWhole && body.size() == kSize)) {
            EXPECT_TRUE(client.closed) << c.name << ": a reply of " << body.size() << " bytes taken for whole";
            EXPECT_LT(body.size(), kSize) << c.name;
        }
        EXPECT_EQ(body.find_first_not_of('\0'), std::string::npos) << c.name << ": bytes that were not the file's";
        RawConnection next(port);
        next.send(request("GET", "/"));
        EXPECT_EQ(bodyOf(next.receiveReply()), "<p>index</p>") << c.name;
    }
}

TEST_F(WebServerTest, ATakenPortEndsTheRunSayingThatItIsInUse) {
    // The other listener is the server's own kind: two of them must not share a port.
    const auto other = std::make_shared<ZefServerContext>(state);
    other->setConfig(config());
    const tarvel::web_server::WebComponents taken(other);
    const auto port = std::to_string(taken.port());
    context->setConfig(config({{"tcpPort", port}}));
    try {
        tarvel::web_server::runWebServer(context);
        ADD_FAILURE() << "served on a taken port";
    } catch (const std::runtime_error& e) {
        // The same words whatever the system has for its code (wine has none). The parameter at
        // fault and how the command line sets another; where the value came from is not known
        // to a plain configuration.
        EXPECT_EQ(std::string(e.what()), "Cannot listen on 127.0.0.1 port " + port + ": the port is in use; tcpPort '" +
                                             port + "' (the command line sets another: -tcpPort=...)");
    }
    EXPECT_EQ(webLines(), (std::vector<std::string>{"WebServer trace Started"}));
}

TEST_F(WebServerTest, NamedIpv6AddressListensOverIpv6WhateverTheVersionSays) {
    // The port is held on 127.0.0.1 by a listener of our own: a server that took IPv4 after all
    // could not start there. (Refused IPv4 connections showed nothing: another test's listener
    // may have the same port number.)
    const auto other = std::make_shared<ZefServerContext>(state);
    other->setConfig(config());
    const tarvel::web_server::WebComponents ipv4(other);
    context->setConfig(config({{"ipAddress", "IPv6Loopback"}, {"ipVersion", "IPv4"}, {"tcpPort", std::to_string(ipv4.port())}}));
    const tarvel::web_server::WebComponents components(context);
    EXPECT_EQ(components.address().host, "0:0:0:0:0:0:0:1");
    EXPECT_EQ(components.port(), ipv4.port());
    EXPECT_TRUE(RawConnection(components.port(), true).connected());
}

TEST_F(WebServerTest, AnExceptionInAnEndpointIs500WithoutItsText) {
    context->setConfig(config());
    tarvel::web_server::WebComponents components(context);
    components.routes().file = [](const tarvel::web_server::HttpRequest&) -> tarvel::web_server::HttpReply {
        throw std::runtime_error("secret detail");
    };
    components.routes().rpc = [](std::string, const std::function<bool()>&) -> tarvel::web_server::HttpReply {
        throw std::runtime_error("another secret");
    };
    std::atomic<bool> serving{true};
    auto served = std::async(std::launch::async, [&] { components.run([&] { return serving.load(); }); });
    RawConnection client(components.port());
    for (const auto& [asked, logged] : {std::pair{request("GET", "/boom"), "GET /boom: secret detail"},
                                        std::pair{request("POST", "/rpc", "", kPing), "POST /rpc: another secret"}}) {
        SCOPED_TRACE(logged);
        client.send(asked);
        const auto reply = client.receiveReply();
        EXPECT_EQ(statusOf(reply), 500);
        EXPECT_EQ(bodyOf(reply), "");
        EXPECT_EQ(reply.find("secret"), std::string::npos) << reply;
        EXPECT_TRUE(log.waitFor(std::string("WebServer error Request error: ") + logged, 5s));
    }
    serving = false;
    EXPECT_EQ(served.wait_for(10s), std::future_status::ready);
}

}  // namespace
