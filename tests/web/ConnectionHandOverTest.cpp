// The connections that wait for a request at a reload, handed to the next pass along with the
// listener: nothing of a request read, so the next pass reads what their clients send, whenever
// they send it; a terminate, or a next pass that listens elsewhere, closes them, and nothing is
// left open.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ServingPass.h"
#include "WebFixture.h"

namespace {

using namespace std::chrono_literals;
using tarvel::test::bodyOf;
using tarvel::test::kPing;
using tarvel::test::kPong;
using tarvel::test::Pass;
using tarvel::test::RawConnection;
using tarvel::test::rpc;
namespace zef = tarvel::zef_server;

/// A reply's raw bytes but its Date, which differs from one second to the next.
std::string withoutDate(std::string reply) {
    const auto at = reply.find("\r\nDate: ");
    if (at != std::string::npos) reply.erase(at, reply.find("\r\n", at + 2) - at);
    return reply;
}

class ConnectionHandOverTest : public testing::Test {
protected:
    /// A kept-alive client of `pass` that has had its first ping answered: the reply's bytes.
    static std::string pinged(RawConnection& client) {
        EXPECT_TRUE(client.send(rpc(kPing)));
        auto reply = client.receiveReply(30s);
        EXPECT_EQ(bodyOf(reply), kPong) << reply;
        return reply;
    }

    tarvel::test::LogCapture log{{tarvel::zef_server::loggers::webServer()}, "%n %l %v"};
    tarvel::test::TempDir dir;
};

// A kept-alive client's next request, whenever it is sent, is answered as the one before, byte
// for byte, and its connection goes on with the next pass. Sent after the reload (one request or
// two at once), it waits in the system and can only be the next pass's; written right before the
// stop, it is answered by whichever pass reads it, the connection handed over after its reply.
TEST_F(ConnectionHandOverTest, AKeptAliveClientGoesOnWithTheNextPass) {
    enum class Sent { AFTER_THE_RELOAD, BEFORE_THE_STOP, TWO_AT_ONCE };
    for (const auto sent : {Sent::AFTER_THE_RELOAD, Sent::BEFORE_THE_STOP, Sent::TWO_AT_ONCE}) {
        SCOPED_TRACE(static_cast<int>(sent));
        Pass first(dir, "Loopback", "0");
        RawConnection client(first.port());
        const auto answered = withoutDate(pinged(client));
        if (sent == Sent::BEFORE_THE_STOP) {
            ASSERT_TRUE(client.send(rpc(kPing)));
        }
        auto handed = first.end(&zef::ZefServerState::reload);
        REQUIRE_CONNECTIONS_HANDED(handed, 1u);
        if (sent == Sent::AFTER_THE_RELOAD) {
            ASSERT_TRUE(client.send(rpc(kPing)));
        }
        if (sent == Sent::TWO_AT_ONCE) {
            ASSERT_TRUE(client.send(rpc(kPing) + rpc(kPing)));
        }

        const Pass second(dir, "127.0.0.1", "0", std::move(handed));
        for (int reply = 0; reply < (sent == Sent::TWO_AT_ONCE ? 2 : 1); ++reply) {
            EXPECT_EQ(withoutDate(client.receiveReply(30s)), answered) << reply;
        }
        EXPECT_EQ(withoutDate(pinged(client)), answered);
        EXPECT_EQ(second.connections(), 1u);
    }
}

// A connection accepted just before a reload, nothing sent yet, is handed over at once (not held
// for the arrival grace): its request, sent once the first pass has ended, is the next pass's.
TEST_F(ConnectionHandOverTest, AConnectionAcceptedJustBeforeTheStopIsTheNextPasss) {
    Pass first(dir, "Loopback", "0");
    RawConnection before(first.port());
    const auto answered = withoutDate(pinged(before));
    RawConnection early(first.port());
    ASSERT_TRUE(first.waitForConnections(2));
    auto handed = first.end(&zef::ZefServerState::reload);
    REQUIRE_CONNECTIONS_HANDED(handed, 2u);
    ASSERT_TRUE(early.send(rpc(kPing)));
    const Pass second(dir, "127.0.0.1", "0", std::move(handed));
    EXPECT_EQ(withoutDate(early.receiveReply(30s)), answered);
}

// A terminate hands nothing over: idle connections, kept alive or fresh, are closed unanswered.
TEST_F(ConnectionHandOverTest, ATerminateClosesIdleConnections) {
    Pass pass(dir, "Loopback", "0");
    RawConnection keptAlive(pass.port());
    (void)pinged(keptAlive);
    RawConnection fresh(pass.port());
    ASSERT_TRUE(pass.waitForConnections(2));
    EXPECT_FALSE(pass.end(&zef::ZefServerState::terminate));
    for (auto* client : {&keptAlive, &fresh}) {
        EXPECT_EQ(client->receiveAll(10s), "");
        EXPECT_TRUE(client->closed);
    }
}

#ifndef _WIN32
std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// Handed connections close where they are not served: a next pass that listens on another port
// (their clients reached the old one), a hand-over no pass takes; those served close with their
// pass. No descriptor is left open.
TEST_F(ConnectionHandOverTest, NoHandedConnectionIsLeftOpen) {
    enum class Next { LISTENS_ELSEWHERE, NEVER_COMES, SERVES };
    const auto before = openDescriptors();
    for (const auto next : {Next::LISTENS_ELSEWHERE, Next::NEVER_COMES, Next::SERVES}) {
        SCOPED_TRACE(static_cast<int>(next));
        const int freePort = Pass(dir, "Loopback", "0").port();  // closed again at once
        Pass first(dir, "Loopback", "0");
        const int port = first.port();
        RawConnection client(port);
        (void)pinged(client);
        auto handed = first.end(&zef::ZefServerState::reload);
        REQUIRE_CONNECTIONS_HANDED(handed, 1u);
        std::optional<Pass> second;
        if (next == Next::LISTENS_ELSEWHERE) {
            second.emplace(dir, "Loopback", std::to_string(freePort), std::move(handed),
                           zef::ListenedOn{"127.0.0.1", port});
            EXPECT_EQ(second->port(), freePort);
        } else if (next == Next::NEVER_COMES) {
            handed.reset();
        } else {
            second.emplace(dir, "127.0.0.1", "0", std::move(handed));
            (void)pinged(client);
            EXPECT_FALSE(second->end(&zef::ZefServerState::terminate));
        }
        EXPECT_EQ(client.receiveAll(10s), "");
        EXPECT_TRUE(client.closed);
    }
    EXPECT_EQ(openDescriptors(), before);
}
#endif

}  // namespace
