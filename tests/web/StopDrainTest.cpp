// At a stop, whether the listener is handed over (a reload) or closed (a terminate): a request
// that had begun to arrive is finished by the server that has it, its head and body read, its
// command run and its reply written, when it arrives whole within the drain deadline; past it, it
// is answered 503 with Retry-After, never closed unanswered. The budgets of heads and bodies stay
// open for it. Each drained connection ends after its reply, but at a hand-over, where one kept
// alive goes to the next server. The server alone, with a stand-in "/rpc" that says how much it
// got.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "WebFixture.h"
#include "platform/ConnectionSocket.h"
#include "web/HttpServer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tarvel::test::RawConnection;
namespace web = tarvel::web_server;

/// A server on 127.0.0.1 serving on a thread of its own until stop().
class StandIn {
public:
    explicit StandIn(bool handOver) {
        server.routes().rpc = [](std::string body, const std::function<bool()>&) {
            auto reply = web::HttpReply::withStatus(200);
            reply.fields.add("Content-Type", "text/plain");
            reply.body = "got " + std::to_string(body.size());
            return reply;
        };
        server.routes().file = [](const web::HttpRequest&) { return web::HttpReply::withStatus(404); };
        server.setGuard(web::RequestGuard("127.0.0.1"));
        server.handOverListenerWhen([handOver] { return handOver; });
        EXPECT_FALSE(server.listen({"127.0.0.1"}, 0));
        run = std::async(std::launch::async, [this] { return server.serve([this] { return serving.load(); }); });
    }
    ~StandIn() {
        stop();
        if (run.valid()) run.wait();
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    void stop() {
        serving = false;
        server.wake();
    }

    web::HttpServer server;
    std::atomic<bool> serving{true};
    std::future<bool> run;
};

std::string post(const std::string& fields, std::size_t length) {
    return "POST /rpc HTTP/1.1\r\nHost: localhost\r\n" + fields + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

/// The reply as sent, its Date (the one field that changes) written as "<date>".
std::string withoutDate(const std::string& reply) {
    static const std::regex date("\r\nDate: [^\r]*\r\n");
    return std::regex_replace(reply, date, "\r\nDate: <date>\r\n", std::regex_constants::format_first_only);
}

/// `keptAlive`: the connection goes on (to the next server, at a hand-over).
std::string answered(std::size_t length, bool keptAlive) {
    const auto body = "got " + std::to_string(length);
    return "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Type: text/plain\r\n" +
           std::string(keptAlive ? "" : "Connection: close\r\n") + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

const std::string kStopping =
    "HTTP/1.1 503 Service Unavailable\r\nDate: <date>\r\nContent-Type: text/plain\r\nX-Content-Type-Options: "
    "nosniff\r\nRetry-After: 2\r\nConnection: close\r\nContent-Length: 45\r\n\r\nThe server is stopping; try again "
    "in a moment";

TEST(StopDrainTest, ARequestBegunBeforeTheStopIsAnsweredNeverDropped) {
    const std::string few = "{}";
    const std::string fiveKb(5000, 'b');
    const std::string hundredKb(100000, 'c');
    // Beyond the room every connection has for a head: it takes room in the heads' budget.
    const std::string nineKbHead = post("X-Fill: " + std::string(9000, 'h') + "\r\n", few.size());
    const std::string slowBody(40, 's');

    struct Case {
        const char* name;
        std::string before;  ///< sent before the stop
        std::string after;   ///< sent whole right after it
        bool trickled;       ///< `after` a byte every 100 ms, far slower than the drain deadline: 503
        std::size_t length;  ///< the body's, as answered
    };
    const std::vector<Case> cases = {
        {"a head, then a body of a few bytes", post("", few.size()), few, false, few.size()},
        {"a head, then a body of 5 KB", post("", fiveKb.size()), fiveKb, false, fiveKb.size()},
        {"a head, then a body of 100 KB", post("", hundredKb.size()), hundredKb, false, hundredKb.size()},
        {"a head of 9 KB", nineKbHead.substr(0, 20), nineKbHead.substr(20) + few, false, few.size()},
        {"a head cut in two", post("", few.size()).substr(0, 24), post("", few.size()).substr(24) + few, false,
         few.size()},
        {"a body slower than the drain deadline", post("", slowBody.size()) + "s", slowBody.substr(1), true, 0},
    };

    for (const bool handOver : {true, false}) {
        SCOPED_TRACE(handOver ? "the listener handed over" : "the listener closed");
        tarvel::test::LogCapture log{{tarvel::zef_server::loggers::webServer()}, "%n %l %v"};
        StandIn standIn(handOver);
        const int port = standIn.server.port();
        std::vector<std::unique_ptr<RawConnection>> clients;
        for (std::size_t i = 0; i < cases.size(); ++i) clients.push_back(std::make_unique<RawConnection>(port));
        ASSERT_TRUE(tarvel::test::becomes([&] { return standIn.server.connections() == clients.size(); }));
        // Accepted before the grace a connection just accepted gets at a hand-over runs out, so
        // that the stop is what each of them meets.
        std::this_thread::sleep_for(web::HttpServer::kArrivalGrace);
        for (std::size_t i = 0; i < cases.size(); ++i) ASSERT_TRUE(clients[i]->send(cases[i].before));
        // Arrived, not still on its way, when the stop comes.
        for (const auto& client : clients) ASSERT_TRUE(client->delivered());

        const auto stopped = Clock::now();
        standIn.stop();
        ASSERT_TRUE(log.waitFor("Stopped:"));
        for (std::size_t i = 0; i < cases.size(); ++i) {
            if (cases[i].trickled) continue;
            EXPECT_TRUE(clients[i]->send(cases[i].after)) << cases[i].name;
        }
        for (std::size_t i = 0; i < cases.size(); ++i) {
            if (!cases[i].trickled) continue;
            for (const char c : cases[i].after) {
                if (!clients[i]->send(std::string(1, c)) || clients[i]->readable(100ms)) break;
            }
        }

        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].name);
            const auto reply = clients[i]->receiveReply(10s);
            const bool handed = handOver && !cases[i].trickled && tarvel::platform::socketsChangeLoops();
            EXPECT_EQ(withoutDate(reply), cases[i].trickled ? kStopping : answered(cases[i].length, handed));
            if (cases[i].trickled) {
                EXPECT_GE(Clock::now() - stopped, web::ServingLimits{}.drainDeadline - 50ms);
            }
            if (handed) continue;
            EXPECT_EQ(clients[i]->receiveAll(5s), "");
            EXPECT_TRUE(clients[i]->closed) << "the connection ends after its reply";
        }
        ASSERT_EQ(standIn.run.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(standIn.run.get());
        // Those handed over close where no server takes them.
        if (handOver && tarvel::platform::socketsChangeLoops()) {
            EXPECT_EQ(standIn.server.takeConnections().size(), cases.size() - 1);
        }
        for (std::size_t i = 0; i < cases.size(); ++i) {
            EXPECT_EQ(clients[i]->receiveAll(5s), "");
            EXPECT_TRUE(clients[i]->closed) << cases[i].name;
        }
        // Past the drain deadline and a reply's grace, with room for a busy machine.
        EXPECT_LT(Clock::now() - stopped, 5s);
        EXPECT_EQ(standIn.server.connections(), 0u);
        EXPECT_EQ(standIn.server.requestMemory()->inUse(), 0u);
        EXPECT_EQ(standIn.server.headMemory()->inUse(), 0u);
    }
}


// The commands of the requests finished during the drain run with the state turned already: a
// ping and the version are answered as ever, a wait ends at once, and a settings read or write
// whose turn is free still runs (one that would wait for its turn gets -32022 "The server is not
// ready").
class StopDrainCommandsTest : public tarvel::test::WebFixture {
protected:
    /// Each request's head before a reload (or a terminate), its body right after it.
    void finishedAfterTheStop(bool reload) {
        struct Case {
            const char* body;
            const char* reply;  ///< the whole reply's body; its start for the version
        };
        const Case cases[] = {
            {R"({"jsonrpc":"2.0","method":"ping","id":1})", R"({"id":1,"jsonrpc":"2.0","result":{"value":"pong"}})"},
            {R"({"jsonrpc":"2.0","method":"getServerVersion","id":1})",
             R"({"id":1,"jsonrpc":"2.0","result":{"build":)"},
            {R"({"jsonrpc":"2.0","method":"writeSettings","id":1,"params":{"section":"w","settings":"x"}})",
             R"({"id":1,"jsonrpc":"2.0","result":{"value":null}})"},
            {R"({"jsonrpc":"2.0","method":"readSettings","id":1,"params":{"section":"r"}})",
             R"({"id":1,"jsonrpc":"2.0","result":"before"})"},
            {R"({"jsonrpc":"2.0","method":"wait","id":1,"params":{"delay":60000}})",
             R"({"id":1,"jsonrpc":"2.0","result":{"value":null}})"},
        };
        ASSERT_TRUE(start());
        const auto written = exchange(tarvel::test::rpc(
            R"({"jsonrpc":"2.0","method":"writeSettings","id":1,"params":{"section":"r","settings":"before"}})"));
        ASSERT_EQ(tarvel::test::statusOf(written), 200) << written;
        std::vector<std::unique_ptr<RawConnection>> clients;
        for (const auto& c : cases) {
            clients.push_back(std::make_unique<RawConnection>(port));
            ASSERT_TRUE(clients.back()->send(post("", std::string(c.body).size())));
        }
        ASSERT_TRUE(tarvel::test::becomes([&] { return components->serving().connections() == clients.size(); }));
        reload ? state->reload() : state->terminate();
        serving = false;
        context->wakeServing();
        ASSERT_TRUE(log.waitFor(reload ? "kept for the next pass" : "the listener is closed"));
        for (std::size_t i = 0; i < clients.size(); ++i) EXPECT_TRUE(clients[i]->send(cases[i].body));
        for (std::size_t i = 0; i < clients.size(); ++i) {
            SCOPED_TRACE(cases[i].body);
            const auto reply = clients[i]->receiveReply();
            EXPECT_EQ(tarvel::test::statusOf(reply), 200) << reply;
            EXPECT_EQ(tarvel::test::bodyOf(reply).rfind(cases[i].reply, 0), 0u) << reply;
        }
        ASSERT_TRUE(stop());
    }
};

TEST_F(StopDrainCommandsTest, TheCommandsOfARequestFinishedAfterAReloadAreAnswered) { finishedAfterTheStop(true); }

TEST_F(StopDrainCommandsTest, TheCommandsOfARequestFinishedAfterATerminateAreAnswered) { finishedAfterTheStop(false); }

}  // namespace
