// The web server of the built zefserver, reached with curl as a user or a script would.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ServingFixture.h"

namespace {

using nlohmann::json;
using tarvel::test::HttpReply;
using tarvel::test::ServerProcess;
using RunningServer = tarvel::test::ServingTest;

const std::string kPing = R"({"jsonrpc":"2.0","method":"ping","id":1})";
const std::string kPong = R"({"id":1,"jsonrpc":"2.0","result":{"value":"pong"}})";
const std::string kNull = R"({"id":1,"jsonrpc":"2.0","result":{"value":null}})";

std::string errorReply(int code, const std::string& message) {
    return R"({"error":{"code":)" + std::to_string(code) + R"(,"message":")" + message + R"("},"id":null,"jsonrpc":"2.0"})";
}

// Runs the server without the fixture's port choice, so it takes its default; the wait ends on
// either "Running on port" or an "Abnormal" line, and the test is skipped rather than failed when
// another program already holds 8000.
TEST_F(RunningServer, DefaultsServeOnLoopbackPort8000) {
    // Without a port of its own the server takes 8000, which another program may hold.
    auto server = tarvel::test::ServerProcess(kExecutable.string(), {"-zefAppFolder=" + html.string()},
                                              {{"ProgramData", programData.string()}});
    ASSERT_TRUE(server.waitForOutput(
        [](const std::string& out) { return out.find("Running on port") != std::string::npos || out.find("Abnormal") != std::string::npos; }))
        << server.text();
    if (server.text().find("the port is in use") != std::string::npos) GTEST_SKIP() << "port 8000 is taken";
    ASSERT_EQ(port(server), 8000) << server.text();
    // The page is written after the server is already up, so the server finds it only if it looks
    // at the app folder when the request comes in.
    write("index.html", "<p>app</p>");
    EXPECT_EQ(curl({"http://127.0.0.1:8000/"}).body, "<p>app</p>");
    EXPECT_EQ(post(8000, kPing).body, kPong);
    terminate(server, 8000);
}

TEST_F(RunningServer, JsonRpcWithCurl) {
    auto server = start();
    const int port = RunningServer::port(*server);
    ASSERT_GT(port, 0) << server->text();

    // The bodies are compared byte for byte, so the key order in kPong ("id", "jsonrpc", "result")
    // is part of what is checked.
    const HttpReply pong = post(port, kPing);
    EXPECT_EQ(pong.status, 200);
    EXPECT_EQ(pong.header("content-type"), "application/json");
    EXPECT_EQ(pong.body, kPong);
    // Unparsable JSON and an empty body both get -32700; a batch (an array of two requests) is
    // refused as a whole with -32600 rather than answered request by request.
    EXPECT_EQ(post(port, "{").body, errorReply(-32700, "Parse error"));
    EXPECT_EQ(post(port, "").body, errorReply(-32700, "Parse error"));
    EXPECT_EQ(post(port, "[" + kPing + "," + kPing + "]").body, errorReply(-32600, "Invalid request"));

    // Settings: a section of the client's own, kept in the settings file.
    const json section = {{"theme", "dark"}, {"recent", {1, 2, 3}}};
    EXPECT_EQ(call(port, "writeSettings", {{"section", "App/Ui"}, {"settings", section}}),
              json::parse(kNull));
    EXPECT_EQ(call(port, "readSettings", {{"section", "App/Ui"}})["result"], section);
    EXPECT_EQ(json::parse(std::ifstream(data / "settings.json"))["App"]["Ui"], section);

    // A device description stored and found again.
    const json info = {{"protocolType", "HART"}, {"manufacturerId", 0x26}, {"deviceType", 0x2613},
                       {"deviceRevision", 3}, {"ddRevision", 1}};
    const json ddFile = {{"ddFileInfo", info}, {"ddFileContentBase64", "AAEC/w=="}};
    // putDDFile answers null; checkDDFile then echoes the info it matched, and getDDFile returns
    // the whole stored object, content included.
    EXPECT_EQ(call(port, "putDDFile", {{"ddFile", ddFile}}), json::parse(kNull));
    EXPECT_EQ(call(port, "checkDDFile", {{"ddFileInfo", info}})["result"], info);
    EXPECT_EQ(call(port, "getDDFile", {{"ddFileInfo", info}})["result"], ddFile);

    // The version's major part comes back as the string "1", not a number.
    EXPECT_EQ(call(port, "getServerVersion")["result"]["major"], "1");
    // -32601 is JSON-RPC's "method not found".
    EXPECT_EQ(call(port, "nosuch")["error"]["code"], -32601);
    terminate(*server, port);
}

// The files are written before the server starts, so every case below refers to files that exist
// from the first request on.
TEST_F(RunningServer, StaticFilesWithTheirTypes) {
    write("index.html", "<p>app</p>");
    write("js/app.js", "let a;");
    write("data.json", "{}");
    write("dd/a.fm8", std::string("\x00\x01", 2));
    write("img/logo.svg", "<svg/>");
    write("css/site.css", "p{}");
    write("favicon.ico", "ico");
    write("empty.json", "");
    write("README", "readme");
    write("App.JS", "upper");
    std::filesystem::create_directories(html / "folder");
    auto server = start();
    const int port = RunningServer::port(*server);
    ASSERT_GT(port, 0) << server->text();

    struct Case {
        const char* target;
        const char* body;
        // A null type means the reply must have no Content-Type header at all. That holds for
        // README (no extension) and App.JS: "App.JS" gets no type even though "app.js" gets
        // text/javascript, so the type is not found by ignoring case.
        const char* type;  // nullptr: no Content-Type at all
    };
    const Case served[] = {
        {"/", "<p>app</p>", "text/html"},
        {"/index.html", "<p>app</p>", "text/html"},
        {"/js/app.js", "let a;", "text/javascript"},
        {"/data.json", "{}", "application/json"},
        {"/img/logo.svg", "<svg/>", "image/svg+xml"},
        {"/css/site.css", "p{}", "text/css"},
        {"/favicon.ico", "ico", "image/x-icon"},
        {"/empty.json", "", "application/json"},
        {"/README", "readme", nullptr},
        {"/App.JS", "upper", nullptr},
        {"/README?v=2", "readme", nullptr},  // the same kind again: not logged again
        {"/index.html?v=2", "<p>app</p>", "text/html"},
        {"/js/%61pp.js", "let a;", "text/javascript"},
    };
    for (const auto& c : served) {
        SCOPED_TRACE(c.target);
        const auto reply = curl({url(port, c.target)});
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, c.body);
        if (c.type) {
            EXPECT_EQ(reply.header("content-type"), c.type);
        } else {
            EXPECT_FALSE(reply.has("content-type")) << reply.header("content-type");
        }
    }
    // The file holds a NUL byte, so this checks that both bytes come back intact and that .fm8 is
    // sent as application/octet-stream.
    const auto fm8 = curl({url(port, "/dd/a.fm8")});
    EXPECT_EQ(fm8.body, std::string("\x00\x01", 2));
    EXPECT_EQ(fm8.header("content-type"), "application/octet-stream");

    // An encoded "%3F" stays part of the file name, so "index.html?v=2" is looked for and not
    // found. A folder, or a path ending in "/" below the root, gets 404; only "/" itself is served
    // as index.html.
    for (const char* target : {"/missing.js", "/folder", "/index.html%3Fv=2", "/js/"}) {
        SCOPED_TRACE(target);
        const auto reply = curl({url(port, target)});
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(reply.body, "File not found");
    }
    // Methods the path does not take.
    const auto getRpc = curl({url(port, "/rpc")});
    EXPECT_EQ(getRpc.status, 405);
    EXPECT_EQ(getRpc.header("allow"), "POST");
    const auto postOther = curl({"--data-binary", kPing, url(port, "/other")});
    EXPECT_EQ(postOther.status, 405);
    EXPECT_EQ(postOther.header("allow"), "GET, HEAD");
    EXPECT_EQ(curl({"-X", "PUT", "--data-binary", kPing, url(port, "/rpc")}).status, 405);
    // The server is ended first, so its log is complete before it is read.
    terminate(*server, port);
    const auto log = serverLog();
    std::size_t unknown = 0;
    for (auto at = log.find("[WebServer] Unknown Mime-Type. Header not set"); at != std::string::npos;
         at = log.find("[WebServer] Unknown Mime-Type. Header not set", at + 1)) {
        ++unknown;
    }
    // Exactly two entries are expected, README and App.JS; asking for README again with "?v=2"
    // adds none.
    EXPECT_EQ(unknown, 2u) << log;
    EXPECT_NE(log.find("[E]"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(RunningServer, TenWaitsAtOnceDoNotHoldUpAFileAndTerminateEndsThem) {
    write("index.html", "<p>app</p>");
    auto server = start({"-cmdLogLevel=trace", "-cmdLogSinks=screen"});
    const int port = RunningServer::port(*server);
    ASSERT_GT(port, 0) << server->text();

    std::vector<std::unique_ptr<ServerProcess>> waits;
    // Each of the ten is its own curl process holding one open request to "/rpc".
    const std::string wait = R"({"jsonrpc":"2.0","method":"wait","id":1,"params":{"delay":600000}})";
    for (int i = 0; i < 10; ++i) {
        waits.push_back(std::make_unique<ServerProcess>(
            "/usr/bin/curl", std::vector<std::string>{"-s", "--data-binary", wait, url(port, "/rpc")},
            std::map<std::string, std::string>{}));
    }
    // Each request's text is logged as it arrives.
    ASSERT_TRUE(server->waitForOutput([](const std::string& output) {
        std::size_t n = 0;
        for (auto at = output.find("raw request:\n{\"jsonrpc\":\"2.0\",\"method\":\"wait\"");
             at != std::string::npos; at = output.find("raw request:\n{\"jsonrpc\":\"2.0\",\"method\":\"wait\"", at + 1)) {
            ++n;
        }
        // All ten must be logged before the file and ping below are asked for; otherwise those
        // could be answered before the waits were all in progress.
        return n == 10;
    })) << server->text();

    EXPECT_EQ(curl({url(port, "/")}).body, "<p>app</p>");
    EXPECT_EQ(post(port, kPing).body, kPong);
    // A zero timeout makes waitForExit report at once; an empty result means that curl is still
    // waiting for its reply.
    for (auto& w : waits) EXPECT_FALSE(w->waitForExit(std::chrono::milliseconds(0))) << "a wait ended early";

    const auto asked = ServerProcess::Clock::now();
    terminate(*server, port);
    const auto took = ServerProcess::Clock::now() - asked;
    // The time covers terminate's own request and the server's exit, with all ten waits still
    // open.
    EXPECT_LT(took, std::chrono::seconds(10));  // about a second; generous for a busy machine
    for (auto& w : waits) {
        EXPECT_EQ(w->exitCode(), 0);
        // Each wait is answered with a null result when the server ends, not cut off, so curl
        // exits 0 with kNull as its output.
        EXPECT_EQ(w->text(), kNull);
    }
}

TEST_F(RunningServer, ReloadStartsASecondPassThatReadsTheSettingsAgain) {
    auto server = start();
    const int first = port(*server);
    ASSERT_GT(first, 0) << server->text();
    EXPECT_EQ(call(first, "writeSettings", {{"section", "App"}, {"settings", {{"a", 1}}}}), json::parse(kNull));
    EXPECT_EQ(post(first, R"({"jsonrpc":"2.0","method":"reload","id":1})").body, kNull);

    // The second "Running on port" line belongs to the pass started by reload.
    const int second = port(*server, 2);
    ASSERT_GT(second, 0) << server->text();
    const auto text = server->text();
    // The reload message must come before the last "Running on port" line, so that line belongs to
    // the new pass.
    EXPECT_LT(text.find("ZefServer is reloading by the user!"), text.rfind("Running on port"));
    EXPECT_EQ(call(second, "readSettings", {{"section", "App"}})["result"], (json{{"a", 1}}));
    terminate(*server, second);
}

TEST_F(RunningServer, RestartAndReloadOnTheSamePortKeepWhatWasWritten) {
    auto server = start();
    const int port = RunningServer::port(*server);
    ASSERT_GT(port, 0) << server->text();
    EXPECT_EQ(call(port, "writeSettings", {{"section", "App"}, {"settings", {{"a", 1}}}}), json::parse(kNull));
    terminate(*server, port);

    // The connections just served linger on the port, closed by the server; it is bound again.
    server = start({"-tcpPort=" + std::to_string(port)});
    ASSERT_EQ(RunningServer::port(*server), port) << server->text();
    EXPECT_EQ(call(port, "readSettings", {{"section", "App"}})["result"], (json{{"a", 1}}));
    EXPECT_EQ(post(port, R"({"jsonrpc":"2.0","method":"reload","id":1})").body, kNull);
    // Reload keeps the port that was given on the command line.
    ASSERT_EQ(RunningServer::port(*server, 2), port) << server->text();
    EXPECT_EQ(call(port, "readSettings", {{"section", "App"}})["result"], (json{{"a", 1}}));
    terminate(*server, port);
}

TEST_F(RunningServer, ATakenPortEndsWithAbnormalTermination) {
    auto holder = start();
    const int port = RunningServer::port(*holder);
    ASSERT_GT(port, 0) << holder->text();

    // Under make (`make run`) the command line is the makefile's: the advice says how arguments go
    // through it. An empty MAKELEVEL is none.
    const struct {
        const char* makeLevel;
        const char* advice;
    } cases[] = {
        {"", "(the command line sets another: -tcpPort=...)"},
        {"1", "(the command line sets another: -tcpPort=...; through make: make run ARGS='-tcpPort=...')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("MAKELEVEL=") + c.makeLevel);
        // A folder of its own for the second server leaves the port as the only thing the two
        // share.
        auto second = start({"-tcpPort=" + std::to_string(port), "-tarvelFolder=" + (dir / "second").string()},
                            {{"MAKELEVEL", c.makeLevel}});
        EXPECT_EQ(second->exitCode(), 1);
        const auto message = "Abnormal termination: Cannot listen on 127.0.0.1 port " + std::to_string(port) +
                             ": the port is in use; tcpPort '" + std::to_string(port) + "' from the command line " +
                             c.advice;
        // The message must fill a whole line, ending in "!", and its advice depends on whether
        // MAKELEVEL is non-empty.
        EXPECT_NE(second->text().find("\n" + message + "!\n"), std::string::npos) << second->text();
        EXPECT_EQ(second->text().find("Running on port"), std::string::npos);
    }

    // The failed second start leaves the first server answering on the port.
    EXPECT_EQ(post(port, kPing).body, kPong);  // the holder goes on
    terminate(*holder, port);
}

}  // namespace
