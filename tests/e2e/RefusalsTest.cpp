// What the server refuses: files outside its app folder, requests a page of another site or a
// rebound DNS name could make the user's browser send, bodies over the cap or compressed, and a
// second request hidden in a refused one.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ServingFixture.h"
#include "support/RawConnection.h"

namespace {

namespace fs = std::filesystem;
using tarvel::test::RawConnection;
using RefusalsTest = tarvel::test::ServingTest;

const std::string kPing = R"({"jsonrpc":"2.0","method":"ping","id":1})";
const std::string kPong = R"({"id":1,"jsonrpc":"2.0","result":{"value":"pong"}})";
const std::string kTerminate = R"({"jsonrpc":"2.0","method":"terminate","id":9})";
constexpr std::size_t kCap = 64u << 20;

// The status of the first reply in raw bytes; 0 for none.
int status(const std::string& received) {
    return received.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(received.c_str() + 9) : 0;
}

int replies(const std::string& received) {
    int n = 0;
    for (auto at = received.find("HTTP/1.1 "); at != std::string::npos; at = received.find("HTTP/1.1 ", at + 1)) ++n;
    return n;
}

// The value of a header of a reply in raw bytes; empty when there is none.
std::string header(const std::string& reply, const std::string& name) {
    const auto head = reply.substr(0, reply.find("\r\n\r\n"));
    const auto at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    const auto start = at + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
}

std::string body(const std::string& reply) { return reply.substr(reply.find("\r\n\r\n") + 4); }

std::string postRpc(const std::string& headers, const std::string& body) {
    return "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

class Refusals : public RefusalsTest {
protected:
    void SetUp() override {
        write("index.html", "<p>app</p>");
        std::ofstream(dir / "secret.txt") << "secret";
        server = start();
        port = RefusalsTest::port(*server);
        ASSERT_GT(port, 0) << server->text();
    }
    void TearDown() override {
        if (port > 0) terminate(*server, port);
        EXPECT_EQ(server->text().find("Has been terminated by the user") ,
                  server->text().rfind("Has been terminated by the user"));
    }
    /// Still serving, and nothing smuggled ended it.
    void stillServing() {
        EXPECT_EQ(post(port, kPing).body, kPong);
        EXPECT_EQ(server->text().find("terminated"), std::string::npos) << server->text();
    }

    std::unique_ptr<tarvel::test::ServerProcess> server;
    int port = 0;
};

TEST_F(Refusals, NothingOutsideTheAppFolder) {
    const std::string secretPath = (dir / "secret.txt").string();
    fs::create_symlink("../secret.txt", html / "up.txt");
    fs::create_directory_symlink(dir.path(), html / "everything");
    for (const std::string& target : std::vector<std::string>{"/../secret.txt", "/./../secret.txt", "/css/../../secret.txt", "/%2e%2e/secret.txt",
                                     "/..%2fsecret.txt", "/..\\secret.txt", "/..%5csecret.txt", "//" + secretPath,
                                     "/up.txt", "/everything/secret.txt"}) {
        SCOPED_TRACE(target);
        const auto reply = curl({"--path-as-is", url(port, target)});
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(reply.body, "File not found");
    }
    // Escapes that name no path at all.
    for (const char* target : {"/index.html%00.js", "/%c0%ae%c0%ae/secret.txt", "/%zz"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(curl({"--path-as-is", url(port, target)}).status, 400);
    }
    // Links the user keeps inside the app folder are served.
    fs::create_symlink("index.html", html / "start.html");
    fs::create_directory_symlink(".", html / "same");
    for (const char* target : {"/start.html", "/same/index.html", "/same/same/start.html"}) {
        SCOPED_TRACE(target);
        const auto reply = curl({url(port, target)});
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "<p>app</p>");
    }
    // A NUL byte in the target itself: no file either way.
    RawConnection raw(port);
    ASSERT_TRUE(raw.connected());
    raw.send(std::string("GET /index.html\0.js HTTP/1.1\r\nHost: localhost\r\n\r\n", 50));
    const auto received = raw.receiveAll();
    EXPECT_NE(status(received), 200) << received;
    EXPECT_EQ(received.find("<p>app</p>"), std::string::npos);
    stillServing();
}

TEST_F(Refusals, HostsOtherThanLoopbackNames) {
    for (const char* host : {"evil.example", "evil.example:" , "127.0.0.1.nip.io", "192.168.1.20"}) {
        SCOPED_TRACE(host);
        EXPECT_EQ(curl({"-H", std::string("Host: ") + host, url(port, "/")}).status, 403);
        EXPECT_EQ(post(port, kPing, {"-H", std::string("Host: ") + host}).status, 403);
    }
    for (const char* host : {"localhost:1234", "127.0.0.1", "[::1]:8000"}) {
        SCOPED_TRACE(host);
        EXPECT_EQ(curl({"-H", std::string("Host: ") + host, url(port, "/")}).body, "<p>app</p>");
    }
    terminate(*server, std::exchange(port, 0));  // the log file is complete once the server has ended
    EXPECT_NE(serverLog().find("[W]"), std::string::npos);
    EXPECT_NE(serverLog().find("[WebServer] Request refused: GET /, Host 'evil.example', Origin ''"), std::string::npos);
}

// A caller that writes the address otherwise into the settings and reloads does not switch the
// check off: the server listens on loopback still.
TEST_F(RefusalsTest, LoopbackWrittenOtherwiseIsCheckedAfterAReload) {
    auto server = start();
    const int first = port(*server);
    ASSERT_GT(first, 0) << server->text();
    EXPECT_EQ(call(first, "writeSettings", {{"section", "ZefServer/Config"}, {"settings", {{"ipAddress", "127.1"}}}}),
              (nlohmann::json{{"id", 1}, {"jsonrpc", "2.0"}, {"result", {{"value", nullptr}}}}));
    EXPECT_EQ(call(first, "reload")["result"], (nlohmann::json{{"value", nullptr}}));
    const int second = port(*server, 2);
    ASSERT_GT(second, 0) << server->text();
    EXPECT_EQ(curl({"-H", "Host: evil.test", url(second, "/")}).status, 403);
    EXPECT_EQ(post(second, kPing, {"-H", "Host: evil.test"}).status, 403);
    EXPECT_EQ(post(second, kPing).body, kPong);
    terminate(*server, second);
}

TEST_F(Refusals, OriginsOtherThanTheServersOwn) {
    const std::string own = "http://127.0.0.1:" + std::to_string(port);
    for (const std::string& origin : std::vector<std::string>{"http://evil.example", "null", "https://127.0.0.1:" + std::to_string(port),
                                     "http://localhost:" + std::to_string(port)}) {
        SCOPED_TRACE(origin);
        const auto reply = post(port, kTerminate, {"-H", "Origin: " + origin});
        EXPECT_EQ(reply.status, 403);
        EXPECT_EQ(reply.body, "Origin not allowed: '" + origin + "'");
    }
    EXPECT_EQ(post(port, kPing, {"-H", "Origin: " + own}).body, kPong);
    // Files may be fetched from anywhere: a page of another site cannot read them without CORS.
    EXPECT_EQ(curl({"-H", "Origin: http://evil.example", url(port, "/")}).status, 200);
    stillServing();
}

TEST_F(Refusals, BodiesOverTheCapHoweverTheyCome) {
    const auto atCap = dir / "at-cap";
    const auto overCap = dir / "over-cap";
    std::ofstream(atCap, std::ios::binary) << std::string(kCap, 'x');
    std::ofstream(overCap, std::ios::binary) << std::string(kCap + 1, 'x');
    std::ofstream(dir / "ping") << kPing;
    ASSERT_EQ(std::system(("gzip -c '" + (dir / "ping").string() + "' > '" + (dir / "ping.gz").string() + "'").c_str()), 0);

    const std::string parseError = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
    EXPECT_EQ(post(port, "@" + atCap.string()).body, parseError);  // every byte taken, none too many
    EXPECT_EQ(post(port, "@" + atCap.string(), {"-H", "Transfer-Encoding: chunked"}).body, parseError);
    // Taken as they are sent: a compressed body is refused, not unpacked.
    EXPECT_EQ(post(port, "@" + (dir / "ping.gz").string(), {"-H", "Content-Encoding: gzip"}).status, 415);
    // Neither a length nor chunks: an empty body, answered at once.
    EXPECT_EQ(curl({"--max-time", "5", "-X", "POST", url(port, "/rpc")}).body, parseError);

    EXPECT_EQ(post(port, "@" + overCap.string()).status, 413);
    EXPECT_EQ(post(port, "@" + overCap.string(), {"-H", "Transfer-Encoding: chunked"}).status, 413);
    stillServing();
}

// A request hidden in the body of one that is refused or not read is never taken for a request:
// the connection ends after the one reply. (Requests sent one after another on a connection are
// each answered: that is keep-alive, HttpServerTest.)
TEST_F(Refusals, NoSecondRequestInARefusedOrUnreadBody) {
    const std::string hidden = postRpc("", kTerminate);
    struct Case {
        const char* name;
        std::string bytes;
        int status;
    };
    const Case cases[] = {
        {"in the body of a refused POST", postRpc("Origin: http://evil.example\r\n", hidden), 403},
        {"in the body of a GET", "GET / HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(hidden.size()) +
                                     "\r\n\r\n" + hidden, 200},
        {"after a request to no endpoint", "DELETE /rpc HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                                              std::to_string(hidden.size()) + "\r\n\r\n" + hidden, 405},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection raw(port);
        ASSERT_TRUE(raw.connected());
        raw.send(c.bytes);
        const auto received = raw.receiveAll();
        EXPECT_TRUE(raw.closed);
        EXPECT_EQ(status(received), c.status) << received;
        EXPECT_EQ(replies(received), 1) << received;
        EXPECT_NE(received.find("Connection: close"), std::string::npos) << received;
    }
    stillServing();
}

// Requests as RFC 9110 and RFC 9112 have a server answer them, each followed on its connection by
// the next request, answered where the connection stays open: the reply in the server's version,
// with a Date, an Allow where a method is refused, and a refusal's reason as plain text.
TEST_F(Refusals, HttpAsTheRfcsSay) {
    const auto hostPort = "127.0.0.1:" + std::to_string(port);
    const auto get = [](const std::string& target, const std::string& version = "HTTP/1.1") {
        return "GET " + target + " " + version + "\r\nHost: 127.0.0.1\r\n\r\n";
    };
    const auto request = [](const std::string& method, const std::string& target) {
        return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
    };
    const std::string next = get("/index.html");
    struct Case {
        std::string name;
        std::string bytes;
        int status;
        std::string body;
        std::string allow = "";
        bool stays = false;  ///< the connection stays open for the next request
    };
    std::vector<Case> cases = {
        {"absolute form", "GET http://" + hostPort + "/index.html HTTP/1.1\r\nHost: " + hostPort + "\r\n\r\n", 200,
         "<p>app</p>", "", true},
        {"absolute form of rpc", "POST http://" + hostPort + "/rpc HTTP/1.1\r\nHost: " + hostPort +
                                     "\r\nOrigin: http://" + hostPort + "\r\nContent-Length: " +
                                     std::to_string(kPing.size()) + "\r\n\r\n" + kPing,
         200, kPong, "", true},
        {"absolute form naming another host", "GET http://evil.example/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         403, "Host not allowed: 'evil.example'"},
        {"no Host", "GET / HTTP/1.1\r\n\r\n", 400, "No Host header"},
        {"two Hosts", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1\r\n\r\n", 400, "More than one Host header"},
        {"an empty line after a body", postRpc("", kPing) + "\r\n", 200, kPong, "", true},
        {"a target of 70 KB", get("/" + std::string(70000, 't')), 414, "Request target longer than 64 KiB"},
        {"a head of 70 KB", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: " + std::string(70000, 'a') + "\r\n\r\n", 431,
         "Request head larger than 64 KiB"},
        {"relative target", get("t.txt"), 400, "Request target not a path: 't.txt'"},
        {"query alone", get("?x=1"), 400, "Request target not a path: '?x=1'"},
        {"authority form", get("127.0.0.1:80"), 400, "Request target not a path: '127.0.0.1:80'"},
        {"asterisk", get("*"), 400, "Request target not a path: '*'"},
        {"OPTIONS *", request("OPTIONS", "*"), 405, "Method not allowed: 'OPTIONS'; the server takes GET, HEAD, POST",
         "GET, HEAD, POST"},
        {"GET of rpc", get("/rpc"), 405, "Method not allowed: 'GET'; this path takes POST", "POST"},
        {"HEAD of rpc", "HEAD /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 405, "", "POST"},
        {"CONNECT", "CONNECT 127.0.0.1:80 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 501, "Method not implemented: 'CONNECT'"},
        {"lower-case get", "get / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 501, "Method not implemented: 'get'"},
        {"HTTP/1.2", get("/index.html", "HTTP/1.2"), 200, "<p>app</p>", "", true},
        {"HTTP/1.0", get("/index.html", "HTTP/1.0"), 200, "<p>app</p>"},
        {"HTTP/2.0", get("/index.html", "HTTP/2.0"), 505, "HTTP version not supported: only HTTP/1.0 and HTTP/1.1"},
        {"a body over the cap", "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(kCap + 1) +
                                    "\r\n\r\n",
         413, "Request body larger than 64 MiB"},
        {"a compressed body", postRpc("Content-Encoding: gzip\r\n", kPing), 415, "Content-Encoding not supported: 'gzip'"},
        {"a missing file", get("/missing.js"), 404, "File not found", "", true},
    };
    for (const std::string method : {"PUT", "DELETE", "PATCH", "POST", "OPTIONS"}) {
        cases.push_back({method + " of a file", request(method, "/index.html"), 405,
                         "Method not allowed: '" + method + "'; this path takes GET, HEAD", "GET, HEAD"});
    }
    const std::regex date(R"([A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection raw(port);
        ASSERT_TRUE(raw.connected());
        raw.send(c.bytes + next);
        const auto reply = raw.receiveReply(std::chrono::seconds(10), c.bytes.rfind("HEAD ", 0) == 0);
        EXPECT_EQ(reply.rfind("HTTP/1.1 " + std::to_string(c.status) + " ", 0), 0u) << reply;
        EXPECT_TRUE(std::regex_match(header(reply, "Date"), date)) << reply;
        EXPECT_EQ(header(reply, "Allow"), c.allow);
        EXPECT_EQ(body(reply), c.body);
        if (c.status >= 400) {
            EXPECT_EQ(header(reply, "Content-Type"), "text/plain") << reply;
            EXPECT_EQ(header(reply, "X-Content-Type-Options"), "nosniff") << reply;
        }
        if (c.stays) {
            const auto second = raw.receiveReply();
            EXPECT_EQ(status(second), 200) << second;
            EXPECT_EQ(body(second), "<p>app</p>");
        } else {
            EXPECT_EQ(raw.receiveAll(), "") << "no reply to the next request";
            EXPECT_TRUE(raw.closed);
        }
    }
    stillServing();
}

}  // namespace
