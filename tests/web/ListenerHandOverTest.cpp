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

#include "WebFixture.h"

namespace {

using namespace std::chrono_literals;
using tarvel::test::kPing;
using tarvel::test::kPong;
using tarvel::test::RawConnection;
using tarvel::test::rpc;
namespace web = tarvel::web_server;
namespace zef = tarvel::zef_server;

/// One pass's web server: its state, context and components, serving on a thread of its own
/// until its state asks for a stop.
class Pass {
public:
    /// `handed` and `previous` as the reload loop gives them: the listener the pass before handed
    /// on, and where it listened.
    Pass(const tarvel::test::TempDir& dir, const std::string& ipAddress, const std::string& tcpPort,
         std::optional<zef::HandedListener> handed = std::nullopt, std::optional<zef::ListenedOn> previous = std::nullopt) {
        state->set(zef::ZefServerStateId::READY);
        context->setConfig(std::make_shared<zef::startup::config::GetterJson>(nlohmann::json{
            {"settingsFile", (dir / "settings.json").string()},
            {"ddBaseRepoFolder", (dir / "base").string()},
            {"ddUserRepoFolder", (dir / "user").string()},
            {"ipAddress", ipAddress},
            {"ipVersion", "IPv4"},
            {"tcpPort", tcpPort},
        }));
        context->setAcrossPasses({std::move(previous), std::move(handed), {}, {}});
        components = std::make_unique<web::WebComponents>(context);
        web::WebComponents::addEndpoints(components->routes(),
                                         std::make_shared<web::CommandController>(context->getCommandManager()),
                                         std::make_shared<web::HtmlController>(dir / "Html"));
        run = std::async(std::launch::async, [this] { components->run([this] { return context->keepServing(); }); });
    }
    ~Pass() { (void)end(&zef::ZefServerState::terminate); }

    int port() const { return components->port(); }
    std::size_t connections() const { return components->serving().connections(); }
    /// Ends the serving with a reload or terminate; the listener it hands on, if any.
    std::optional<zef::HandedListener> end(void (zef::ZefServerState::*stop)()) {
        if (!run.valid()) return std::nullopt;
        (state.get()->*stop)();
        context->wakeServing();
        EXPECT_EQ(run.wait_for(30s), std::future_status::ready);
        run.get();
        return context->takeHandedListener();
    }

private:
    std::shared_ptr<zef::ZefServerState> state = std::make_shared<zef::ZefServerState>();
    std::shared_ptr<zef::ZefServerContext> context = std::make_shared<zef::ZefServerContext>(state);
    std::unique_ptr<web::WebComponents> components;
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
// answered by the pass it reached rather than cut off; at a stop it is closed unanswered.
TEST_F(ListenerHandOverTest, AConnectionAcceptedJustBeforeAReloadIsAnswered) {
    for (const bool reload : {false, true}) {
        SCOPED_TRACE(reload ? "reload" : "terminate");
        Pass pass(dir, "Loopback", "0");
        RawConnection early(pass.port());
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (pass.connections() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        ASSERT_EQ(pass.connections(), 1u);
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
        const auto reply = early.receiveReply(10s);
        if (reload) {
            EXPECT_NE(reply.find(kPong), std::string::npos) << reply;
        } else {
            EXPECT_EQ(reply, "");
            EXPECT_TRUE(early.closed);
        }
        const auto handed = ended.get();
        if (!reload) {
            EXPECT_FALSE(handed);
        } else {
            REQUIRE_HANDED_OVER(handed);
        }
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
