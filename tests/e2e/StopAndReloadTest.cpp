// The hand-off from one pass to the next, and the end of the last, as clients see them: a reload
// keeps the port answering (connections that come meanwhile wait in the listener's queue and are
// served by the next pass, and so are the kept-alive ones), a "terminate" answered success always
// ends the server, and requests at work hold up neither a stop nor a reload.

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "RpcPost.h"
#include "ServingFixture.h"
#include "support/FakeFieldDevice.h"
#include "support/PseudoTerminal.h"

namespace {

using nlohmann::json;
using tarvel::test::FakeFieldDevice;
using tarvel::test::postRpc;
using tarvel::test::RawConnection;
using tarvel::test::RpcOutcome;
using tarvel::test::ServerProcess;
using Clock = std::chrono::steady_clock;

const std::string kPing = R"({"jsonrpc":"2.0","method":"ping","id":1})";
const std::string kPong = R"({"id":1,"jsonrpc":"2.0","result":{"value":"pong"}})";
const std::string kNull = R"({"id":1,"jsonrpc":"2.0","result":{"value":null}})";

std::string rpc(const std::string& method, const json& params = nullptr) {
    json request = {{"jsonrpc", "2.0"}, {"method", method}, {"id", 1}};
    if (!params.is_null()) request["params"] = params;
    return request.dump();
}

/// A simulated instrument on a pseudo-terminal of its own.
struct Instrument {
    tarvel::test::PseudoTerminal pty;
    FakeFieldDevice device{pty.master()};
};

using StopAndReload = tarvel::test::ServingTest;

/// Waits until `count` "wait" requests have reached the server: each is logged as it arrives
/// with the command log at trace level on the screen.
bool waitsAtWork(ServerProcess& server, std::size_t count) {
    return server.waitForOutput([count](const std::string& output) {
        const std::string arrived = "\"method\": \"wait\"";
        std::size_t n = 0;
        for (auto found = output.find(arrived); found != std::string::npos; found = output.find(arrived, found + 1)) ++n;
        return n >= count;
    });
}

// Pings every 10 ms, each on a connection of its own, while the server reloads six times with
// three channels open: none is refused, reset or closed unanswered, and the port stays the same.
TEST_F(StopAndReload, AReloadKeepsThePortAnswering) {
    auto server = start();
    const int at = port(*server);
    ASSERT_GT(at, 0) << server->text();
    std::vector<std::unique_ptr<Instrument>> instruments;
    for (int id = 0; id < 3; ++id) {
        instruments.push_back(std::make_unique<Instrument>());
        const json info = {{"serialPortSettings", {{"name", instruments.back()->pty.path()}}}, {"masterAddress", 1}};
        ASSERT_EQ(postRpc(at, rpc("addChannel", {{"channelType", "HartModem"}, {"channelId", id}, {"channelInfo", info}})).body,
                  R"({"id":1,"jsonrpc":"2.0","result":{"value":)" + std::to_string(id) + "}}");
        ASSERT_EQ(postRpc(at, rpc("openChannel", {{"channelId", id}})).body, kNull);
    }

    std::atomic<bool> pinging{true};
    std::map<RpcOutcome::Kind, int> outcomes;
    std::vector<std::string> wrong;
    std::thread pinger([&] {
        auto next = Clock::now();
        while (pinging) {
            const auto outcome = postRpc(at, kPing, std::chrono::seconds(30));
            ++outcomes[outcome.kind];
            if (outcome.kind == RpcOutcome::ANSWERED && outcome.body != kPong) wrong.push_back(outcome.body);
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
    });
    for (int reload = 0; reload < 6; ++reload) {
        SCOPED_TRACE(reload);
        EXPECT_EQ(postRpc(at, rpc("reload")).body, kNull);
        EXPECT_EQ(port(*server, reload + 2), at) << server->text();
        // Some pings reach each pass before the next reload.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    pinging = false;
    pinger.join();

    EXPECT_EQ(outcomes[RpcOutcome::NOT_CONNECTED], 0);
    EXPECT_EQ(outcomes[RpcOutcome::UNANSWERED], 0);
    EXPECT_GT(outcomes[RpcOutcome::ANSWERED], 0);
    EXPECT_EQ(wrong, std::vector<std::string>{});
    const auto listed = json::parse(postRpc(at, rpc("getChannels")).body)["result"]["value"];
    ASSERT_EQ(listed.size(), 3u) << listed.dump();
    for (const auto& channel : listed) EXPECT_EQ(channel["isOpen"], true) << channel.dump();
    terminate(*server, at);
}

// "reload" and "terminate" from two clients at once, a wait at work: the terminate's success is
// true, whichever came first. Taken by the pass whose reload was pending, it ends the server
// there; taken by the next pass (it came once the first had stopped accepting), it ends that one.
// (A reload that comes after the terminate may be cut off unanswered, as every request that has
// not arrived whole at a stop.)
TEST_F(StopAndReload, ATerminateBesideAReloadAlwaysEndsTheServer) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        auto server = start({"-srvLogSinks=file_screen", "-cmdLogLevel=trace", "-cmdLogSinks=screen"});
        const int at = port(*server);
        ASSERT_GT(at, 0) << server->text();
        auto wait = std::async(std::launch::async, [at] { return postRpc(at, rpc("wait", {{"delay", 600000}})); });
        ASSERT_TRUE(waitsAtWork(*server, 1)) << server->text();
        auto reload = std::async(std::launch::async, [at] { return postRpc(at, rpc("reload")); });
        auto terminate = std::async(std::launch::async, [at] { return postRpc(at, rpc("terminate")); });
        EXPECT_EQ(terminate.get().body, kNull);
        const auto reloaded = reload.get();
        if (reloaded.kind == RpcOutcome::ANSWERED) {
            EXPECT_EQ(reloaded.body, kNull);
        }
        EXPECT_EQ(server->exitCode(std::chrono::seconds(30)), 0) << "still serving after its terminate:\n" << server->text();
        EXPECT_EQ(wait.get().body, kNull);
        const auto text = server->text();
        EXPECT_NE(text.find("] Has been terminated by the user\n"), std::string::npos) << text;
        EXPECT_NE(text.find("] Stopped\n"), std::string::npos) << text;
    }
}

// Waits of any length at work hold up neither a stop nor a reload: each ends as the server stops,
// not at the end of the second it is in.
TEST_F(StopAndReload, WaitsAtWorkHoldUpNeitherAStopNorAReload) {
    for (const bool reload : {true, false}) {
        SCOPED_TRACE(reload ? "reload" : "SIGTERM");
        auto server = start({"-cmdLogLevel=trace", "-cmdLogSinks=screen"});
        const int at = port(*server);
        ASSERT_GT(at, 0) << server->text();
        std::vector<std::future<RpcOutcome>> waits;
        const std::vector<int> delays = {1999, 4999, 7999, 10999};
        for (const int delay : delays) {
            waits.push_back(std::async(std::launch::async, [at, delay] { return postRpc(at, rpc("wait", {{"delay", delay}})); }));
        }
        ASSERT_TRUE(waitsAtWork(*server, delays.size())) << server->text();

        const auto asked = Clock::now();
        if (reload) {
            EXPECT_EQ(postRpc(at, rpc("reload")).body, kNull);
            EXPECT_EQ(port(*server, 2), at) << server->text();
        } else {
            server->signal(SIGTERM);
            EXPECT_EQ(server->exitCode(), 0) << server->text();
        }
        for (auto& wait : waits) EXPECT_EQ(wait.get().body, kNull);
        // Looking at the stop after whole seconds, the shortest would have held it 2 s; this is
        // generous for a busy machine (system_bench measures it).
        EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(1500));
        if (reload) terminate(*server, at);
    }
}

// Eight clients on kept-alive connections and a client on a new connection each time ping while
// the server reloads every 0.3 s: every request is answered 200, none lost, and the kept-alive
// connections are never closed (each crosses the reloads to the next pass).
TEST_F(StopAndReload, KeptAliveConnectionsCrossTheReloads) {
    auto server = start();
    const int at = port(*server);
    ASSERT_GT(at, 0) << server->text();
    const auto request = "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(at) +
                         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(kPing.size()) +
                         "\r\n\r\n" + kPing;
    struct Tally {
        int answered = 0;
        int lost = 0;
        std::vector<std::string> wrong;
    };
    std::atomic<bool> going{true};
    std::vector<Tally> tallies(9);
    std::vector<std::thread> clients;
    for (std::size_t client = 0; client < 8; ++client) {
        clients.emplace_back([&, &tally = tallies[client]] {
            auto connection = std::make_unique<RawConnection>(at);
            while (going) {
                const bool sent = connection->send(request);
                const auto reply = sent ? connection->receiveReply(std::chrono::seconds(30)) : std::string();
                const auto body = reply.substr(std::min(reply.size(), reply.find("\r\n\r\n") + 4));
                if (reply.rfind("HTTP/1.1 200 ", 0) == 0 && body == kPong) {
                    ++tally.answered;
                    continue;
                }
                if (reply.empty()) {
                    ++tally.lost;
                } else {
                    tally.wrong.push_back(reply);
                }
                connection = std::make_unique<RawConnection>(at);
            }
        });
    }
    clients.emplace_back([&, &tally = tallies[8]] {
        while (going) {
            const auto outcome = postRpc(at, kPing, std::chrono::seconds(30));
            if (outcome.kind == RpcOutcome::ANSWERED && outcome.status == 200 && outcome.body == kPong) {
                ++tally.answered;
            } else if (outcome.kind == RpcOutcome::ANSWERED) {
                tally.wrong.push_back(outcome.body);
            } else {
                ++tally.lost;
            }
        }
    });
    int reloads = 0;
    for (const auto end = Clock::now() + std::chrono::seconds(4); Clock::now() < end; ++reloads) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(postRpc(at, rpc("reload")).body, kNull);
        EXPECT_EQ(port(*server, reloads + 2), at) << server->text();
    }
    going = false;
    for (auto& client : clients) client.join();

    EXPECT_GE(reloads, 5);
    for (std::size_t client = 0; client < tallies.size(); ++client) {
        SCOPED_TRACE(client < 8 ? "kept alive " + std::to_string(client) : std::string("new connections"));
        EXPECT_EQ(tallies[client].lost, 0);
        EXPECT_EQ(tallies[client].wrong, std::vector<std::string>{});
        EXPECT_GT(tallies[client].answered, reloads);
    }
    terminate(*server, at);
}

}  // namespace
