// The request checks as a client meets them on the wire: who may call is decided by where the
// listener is bound, nothing is invited or read before a refusal, body lengths and codings are
// read strictly so that no request hides in another's body, and what a client sent reaches the
// log escaped.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "WebFixture.h"

namespace {

using namespace std::chrono_literals;
using tarvel::test::kPing;
using tarvel::test::kPong;
using tarvel::test::RawConnection;
using tarvel::test::statusOf;

using WebComponentsTest = tarvel::test::WebFixture;

// Length 40 is the ping's.
std::string postPing(const std::string& headers) {
    return "POST /rpc HTTP/1.1\r\nHost: localhost\r\n" + headers + "\r\n" + kPing;
}

TEST_F(WebComponentsTest, LoopbackHowEverTheAddressIsWritten) {
    // Every form listens on 127.0.0.1 only; a name from the hosts file as well.
    for (const char* address : {"127.1", "0x7f000001", "2130706433", "localhost"}) {
        SCOPED_TRACE(address);
        context = std::make_shared<tarvel::zef_server::ZefServerContext>(state);  // configured once each
        ASSERT_TRUE(start({}, address));
        EXPECT_EQ(components->boundAddress(), "127.0.0.1");
        EXPECT_EQ(statusOf(exchange("GET / HTTP/1.1\r\nHost: evil.test\r\n\r\n")), 403);
        EXPECT_EQ(statusOf(exchange("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n")), 200);
        ASSERT_TRUE(stop());
        run = {};
        serving = true;
    }
}

// A stop asked for outside a request (an interrupt: the stop condition turned, then the context's
// serving wake called) ends the serving, whether it was under way or had yet to begin.
TEST_F(WebComponentsTest, AStopFromOutsideARequestEndsTheServing) {
    for (const bool beforeTheLoop : {false, true}) {
        SCOPED_TRACE(beforeTheLoop ? "asked before the loop began" : "asked while the loop waits");
        context = std::make_shared<tarvel::zef_server::ZefServerContext>(state);  // configured once each
        serving = !beforeTheLoop;
        context->wakeServing();  // no web server yet: nothing to wake
        ASSERT_TRUE(start());
        if (!beforeTheLoop) {
            EXPECT_NE(exchange(postPing("Content-Length: 40\r\n")).find(kPong), std::string::npos);  // the loop runs
            serving = false;
            context->wakeServing();
        }
        ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
        run = {};
    }
}

TEST_F(WebComponentsTest, RequestsAsTheyArrive) {
    tarvel::helpers::writeTextFile(dir / "Html" / "a#b.html", "a file with # in its name");
    ASSERT_TRUE(start());
    const std::string invitation = "100 Continue";
    struct Case {
        const char* name;
        std::string request;
        int status;
        std::string body;  ///< empty: not looked at
    };
    const Case cases[] = {
        // A fragment is no part of the file's name; a '#' in a name is escaped, as browsers do.
        {"fragment", "GET /index.html#frag HTTP/1.1\r\nHost: localhost\r\n\r\n", 200, "<p>index</p>"},
        {"file named with #", "GET /a%23b.html HTTP/1.1\r\nHost: localhost\r\n\r\n", 200, "a file with # in its name"},
        {"plain", "GET /index.html HTTP/1.1\r\nHost: localhost\r\n\r\n", 200, "<p>index</p>"},
        // A refusal comes before the invitation to send the body (which never comes here).
        {"refused origin expecting 100", "POST /rpc HTTP/1.1\r\nHost: localhost\r\nOrigin: http://evil.example\r\n"
                                         "Expect: 100-continue\r\nContent-Length: 40\r\n\r\n", 403, ""},
        {"refused host expecting 100", "POST /rpc HTTP/1.1\r\nHost: evil.test\r\n"
                                       "Expect: 100-continue\r\nContent-Length: 40\r\n\r\n", 403, ""},
        {"refused length expecting 100", "POST /rpc HTTP/1.1\r\nHost: localhost\r\n"
                                         "Expect: 100-continue\r\nContent-Length: 4x\r\n\r\n", 400, ""},
        // A length said twice alike is one length (those that differ: NoRequestHidesBehindAnother).
        {"two equal lengths", postPing("Content-Length: 40\r\nContent-Length: 40\r\n"), 200, kPong},
        {"a list of equal lengths", postPing("Content-Length: 40, 40\r\n"), 200, kPong},
        // Neither a length nor chunks: the body is empty, not whatever comes until the client closes.
        {"no length", "POST /rpc HTTP/1.1\r\nHost: localhost\r\n\r\n", 200,
         R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
        {"a coding other than chunks", "POST /rpc HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: gzip\r\n\r\n", 400, ""},
        // A length over the cap is refused on sight, not read away first.
        {"length over the cap", "POST /rpc HTTP/1.1\r\nHost: localhost\r\nContent-Length: 67108865\r\n\r\n", 413, ""},
        {"length over the cap expecting 100", "POST /rpc HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\n"
                                              "Content-Length: 67108865\r\n\r\n", 413, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sent = std::chrono::steady_clock::now();
        const auto reply = exchange(c.request);
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s) << "answered once the head was read";
        EXPECT_EQ(statusOf(reply), c.status) << reply;
        EXPECT_EQ(reply.find(invitation), std::string::npos) << reply;
        if (!c.body.empty()) {
            EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), c.body);
        }
    }

    // A request that passes is invited, and then served.
    RawConnection expecting(port);
    expecting.send("POST /rpc HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 40\r\n\r\n");
    const auto invited = expecting.receiveReply();
    EXPECT_EQ(invited, "HTTP/1.1 " + invitation + "\r\n\r\n");
    expecting.send(kPing);
    const auto reply = expecting.receiveReply();
    EXPECT_EQ(statusOf(reply), 200) << reply;
    EXPECT_NE(reply.find(kPong), std::string::npos);
}

// A request whose body's end would have to be guessed is refused and its connection closed,
// whatever its method: what follows its head is never read as a request of its own. A GET's body
// that can be told is not read either: its connection ends after the reply.
TEST_F(WebComponentsTest, NoRequestHidesBehindAnother) {
    ASSERT_TRUE(start());
    const auto hidden = tarvel::test::rpc(R"({"jsonrpc":"2.0","method":"terminate","id":1})");
    struct Case {
        std::string method;
        std::string fields;
        std::string body;
        int status;
    };
    std::vector<Case> cases;
    for (const std::string method : {"GET", "HEAD", "POST"}) {
        for (const std::string coding : {"gzip", "identity", "chunked, gzip", "xchunked", "gzip, chunked", "",
                                         "chunked\r\nTransfer-Encoding: gzip", "gzip\r\nTransfer-Encoding: chunked",
                                         "chunked\r\nContent-Length: 4"}) {
            cases.push_back({method, "Transfer-Encoding: " + coding + "\r\n", hidden, 400});
        }
        // Lengths the HTTP parser refuses itself.
        for (const std::string length : {"abc", "+4", "-1", "", "4, 40", "4\r\nContent-Length: 40",
                                         "18446744073709551616", "4\r\nTransfer-Encoding: chunked"}) {
            cases.push_back({method, "Content-Length: " + length + "\r\n", hidden, 400});
        }
    }
    std::ostringstream chunk;
    chunk << std::hex << hidden.size() << "\r\n" << hidden << "\r\n0\r\n\r\n";
    for (const std::string method : {"GET", "HEAD"}) {
        cases.push_back({method, "Transfer-Encoding: chunked\r\n", chunk.str() + hidden, 200});
        cases.push_back({method, "Content-Length: " + std::to_string(hidden.size()) + "\r\n", hidden + hidden, 200});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " with " + c.fields);
        RawConnection connection(port);
        connection.send(c.method + (c.method == "POST" ? " /rpc" : " /index.html") + " HTTP/1.1\r\nHost: localhost\r\n" +
                        c.fields + "\r\n" + c.body);
        const auto reply = connection.receiveReply(10s, c.method == "HEAD");
        EXPECT_EQ(statusOf(reply), c.status) << reply;
        EXPECT_EQ(connection.receiveAll(5s), "");
        EXPECT_TRUE(connection.closed);
    }
    EXPECT_EQ(state->get(), tarvel::zef_server::ZefServerStateId::READY);
    const auto lines = log.lines();
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.find("CommandManager::Run()") != std::string::npos; }))
        << "a hidden request ran";
}

// An HTTP/1.0 request with a Transfer-Encoding closes after its reply (a server on the way may
// not have read its body as chunks); the same request with a length stays open when asked to.
TEST_F(WebComponentsTest, HttpOneZeroWithATransferEncodingCloses) {
    ASSERT_TRUE(start());
    std::ostringstream chunked;
    chunked << std::hex << kPing.size() << "\r\n" << kPing << "\r\n0\r\n\r\n";
    const std::pair<std::string, bool> cases[] = {
        {"Transfer-Encoding: chunked\r\n\r\n" + chunked.str(), true},
        {"Content-Length: 40\r\n\r\n" + kPing, false},
    };
    for (const auto& [rest, closes] : cases) {
        SCOPED_TRACE(rest);
        RawConnection connection(port);
        connection.send("POST /rpc HTTP/1.0\r\nHost: localhost\r\nConnection: keep-alive\r\n" + rest);
        const auto reply = connection.receiveReply();
        EXPECT_EQ(statusOf(reply), 200) << reply;
        EXPECT_NE(reply.find(kPong), std::string::npos) << reply;
        connection.receiveAll(closes ? 5s : 500ms);
        EXPECT_EQ(connection.closed, closes);
    }
}

// Control characters in a request line or a header are refused before anything reads them (400);
// what may come (a tab inside a value, a backslash) reaches the log escaped.
TEST_F(WebComponentsTest, ControlCharactersFromTheClientAreRefusedOrLoggedEscaped) {
    ASSERT_TRUE(start());
    for (const auto* sent : {"GET /\x1b[2Jx HTTP/1.1\r\nHost: localhost\r\n\r\n", "GET / HTTP/1.1\r\nHost: evil\x1b[31m\x07.test\r\n\r\n",
                             "GET / HTTP/1.1\r\nHost: localhost\r\nOrigin: \x1b]0;x\x7f\r\n\r\n"}) {
        EXPECT_EQ(statusOf(exchange(sent)), 400) << sent;
    }
    const auto reply = exchange("GET /a\\b HTTP/1.1\r\nHost: evil\t.test\r\nOrigin: \\x\r\n\r\n");
    EXPECT_EQ(statusOf(reply), 403);
    EXPECT_TRUE(log.waitFor("WebServer warning Request refused: GET /a\\\\b, Host 'evil\\x09.test', Origin '\\\\x'", 2s))
        << testing::PrintToString(log.lines());
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("Request refused") != std::string::npos; }),
              1);
}

// Non-blocking connects to the port that complete within half a second, none accepted meanwhile.
int connectsCompleted(int port, int attempts) {
    std::vector<tarvel::test::raw_socket::Descriptor> clients;
    std::vector<pollfd> waiting;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < attempts; ++i) {
        const auto client = ::socket(AF_INET, SOCK_STREAM, 0);
#ifdef _WIN32
        u_long nonBlocking = 1;
        ::ioctlsocket(client, FIONBIO, &nonBlocking);
#else
        ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);
#endif
        (void)::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        clients.push_back(client);
        waiting.push_back({client, POLLOUT, 0});
    }
    int completed = 0;
    std::vector<bool> done(waiting.size(), false);
    const auto deadline = std::chrono::steady_clock::now() + 500ms;
    while (completed < attempts && std::chrono::steady_clock::now() < deadline) {
#ifdef _WIN32
        if (::WSAPoll(waiting.data(), static_cast<ULONG>(waiting.size()), 50) < 0) break;
#else
        if (::poll(waiting.data(), waiting.size(), 50) < 0) break;
#endif
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            if (done[i] || waiting[i].revents == 0) continue;
            done[i] = true;
            waiting[i].events = 0;  // a refused one would be reported again
            int error = 0;
            socklen_t size = sizeof error;
            ::getsockopt(waiting[i].fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
            if (error == 0 && (waiting[i].revents & POLLOUT) != 0) ++completed;
        }
    }
    for (const auto client : clients) tarvel::test::raw_socket::close(client);
    return completed;
}

TEST_F(WebComponentsTest, TheListenQueueTakesABurstOfConnections) {
    // Bound, not yet serving: every connection waits in the queue, none is accepted. The
    // library's own queue of 5 would drop or refuse the rest (Windows refuses outright).
    context->setConfig(std::make_shared<tarvel::zef_server::startup::config::GetterJson>(
        nlohmann::json{{"ipAddress", "Loopback"}, {"ipVersion", "IPv4"}, {"tcpPort", "0"}}));
    const tarvel::web_server::WebComponents bound(context);
    EXPECT_EQ(connectsCompleted(bound.port(), 64), 64);
}

}  // namespace
