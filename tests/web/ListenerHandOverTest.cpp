// The listening socket from one pass to the next at a reload: where the next pass listens on the
// same host, port and family it takes the socket over, so that a connection made while no pass
// serves waits in its queue and is answered by the next; other values, and a stop, close it as
// before.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ServingPass.h"
#include "WebFixture.h"

namespace {

using namespace std::chrono_literals;
using tarvel::test::kPing;
using tarvel::test::kPong;
using tarvel::test::RawConnection;
using tarvel::test::rpc;
using tarvel::test::Pass;
namespace web = tarvel::web_server;
namespace zef = tarvel::zef_server;

class ListenerHandOverTest : public testing::Test {
protected:
    /// A pass on "Loopback" at a port of the system's choice, ended by a reload: its port and the
    /// listener it handed on.
    std::pair<int, std::optional<zef::HandedListener>> reloadedPass() {
        Pass first(dir, "Loopback", "0");
        const int port = first.port();
        return {port, first.end(&zef::ZefServerState::reload)};
    }

    tarvel::test::LogCapture log{{tarvel::zef_server::loggers::webServer()}, "%n %l %v"};
    tarvel::test::TempDir dir;
};

// "Loopback" and "127.0.0.1" are the same address: the next pass takes the socket over, with the
// port the system chose, and answers the request that waited in its queue meanwhile.
TEST_F(ListenerHandOverTest, TheNextPassAnswersWhatConnectedBetweenThePasses) {
    auto [port, handed] = reloadedPass();
    REQUIRE_HANDED_OVER(handed);

    RawConnection between(port);
    ASSERT_TRUE(between.connected()) << "refused between the passes";
    ASSERT_TRUE(between.send(rpc(kPing)));
    const Pass second(dir, "127.0.0.1", "0", std::move(handed));
    EXPECT_EQ(second.port(), port);
    const auto reply = between.receiveReply(30s);
    EXPECT_NE(reply.find(kPong), std::string::npos) << reply;
}

// A client that connected just before a reload, whose request arrives only after the stop, is
// answered rather than cut off: by the next pass, which it is handed to with nothing read (or,
// where sockets cannot move, by the pass it reached within the arrival grace); at a stop it is
// closed unanswered.
TEST_F(ListenerHandOverTest, AConnectionAcceptedJustBeforeAReloadIsAnswered) {
    for (const bool reload : {false, true}) {
        SCOPED_TRACE(reload ? "reload" : "terminate");
        Pass pass(dir, "Loopback", "0");
        RawConnection early(pass.port());
        ASSERT_TRUE(pass.waitForConnections(1));
        auto ended = std::async(std::launch::async, [&] {
            return pass.end(reload ? &zef::ZefServerState::reload : &zef::ZefServerState::terminate);
        });
        ASSERT_TRUE(log.waitFor(reload ? "kept for the next pass" : "the listener is closed"));
        // At a stop it is closed at once, so that what it sends comes after the stop (a request
        // that had begun to arrive would be answered).
        if (!reload) {
            ASSERT_TRUE(tarvel::test::becomes([&] { return pass.connections() == 0; }));
        }
        early.send(rpc(kPing));
        auto handed = ended.get();
        if (!reload) {
            EXPECT_FALSE(handed);
            EXPECT_EQ(early.receiveReply(10s), "");
            EXPECT_TRUE(early.closed);
            continue;
        }
        const bool handedOn = handed && !handed->connections.empty();
        std::optional<Pass> next;
        if (handedOn) next.emplace(dir, "127.0.0.1", "0", std::move(handed));
        const auto reply = early.receiveReply(10s);
        EXPECT_NE(reply.find(kPong), std::string::npos) << reply;
#ifndef _WIN32
        EXPECT_TRUE(handedOn) << "the connection was not handed over";
#endif
    }
}

// A stop closes the listener; nothing is handed on.
TEST_F(ListenerHandOverTest, AStopClosesTheListener) {
    Pass pass(dir, "Loopback", "0");
    const int port = pass.port();
    EXPECT_FALSE(pass.end(&zef::ZefServerState::terminate));
    EXPECT_FALSE(RawConnection(port).connected());
}

// Other values are listened on anew; where the socket handed on holds the very port the new
// values name, it is closed first, and what waited in its queue is not served.
TEST_F(ListenerHandOverTest, AnotherPortIsListenedOnAnew) {
    auto [port, handed] = reloadedPass();
    REQUIRE_HANDED_OVER(handed);

    RawConnection between(port);
    ASSERT_TRUE(between.send(rpc(kPing)));
    const Pass second(dir, "Loopback", std::to_string(port), std::move(handed), zef::ListenedOn{"127.0.0.1", port});
    EXPECT_EQ(second.port(), port);
    EXPECT_EQ(between.receiveReply(10s), "");
    EXPECT_TRUE(between.closed);
    const auto reply = tarvel::test::exchangeLater(port, rpc(kPing)).get();
    EXPECT_NE(reply.find(kPong), std::string::npos) << reply;
}

// A reload to values that cannot be listened on (a port another program holds) keeps the
// listener it has, untouched: it listened all along, so what waited in its queue is answered;
// one to values that can, closes it only once the new one listens.
TEST_F(ListenerHandOverTest, TheHandedListenerListensUntilTheNewOneDoes) {
    const Pass other(dir, "Loopback", "0");
    const int freePort = Pass(dir, "Loopback", "0").port();  // closed again at once
    for (const bool newPortFree : {false, true}) {
        SCOPED_TRACE(newPortFree ? "a free port" : "a port another holds");
        auto [port, handed] = reloadedPass();
        REQUIRE_HANDED_OVER(handed);

        RawConnection between(port);
        ASSERT_TRUE(between.send(rpc(kPing)));
        const Pass second(dir, "Loopback", std::to_string(newPortFree ? freePort : other.port()), std::move(handed),
                          zef::ListenedOn{"127.0.0.1", port});
        if (newPortFree) {
            EXPECT_EQ(second.port(), freePort);
            EXPECT_EQ(between.receiveReply(10s), "");
            EXPECT_FALSE(RawConnection(port).connected());
        } else {
            EXPECT_EQ(second.port(), port);
            const auto reply = between.receiveReply(30s);
            EXPECT_NE(reply.find(kPong), std::string::npos) << reply;
        }
    }
}

}  // namespace
