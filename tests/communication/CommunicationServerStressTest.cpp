// Many requesters at once, then the server released in the middle of their traffic: nothing
// may hang, race (run it under ThreadSanitizer) or be answered twice or never.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ServerTestSupport.h"
#include "base/Loggers.h"
#include "settings/SettingsManager.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

using namespace tarvel::test;
using comm::CommunicationServer;
using comm::CommunicationServerError;
using tarvel::settings_manager::SettingsManager;
using Clock = std::chrono::steady_clock;

constexpr int kThreads = 16;
constexpr int kIds = 16;    // adds also meet held ids
constexpr int kPorts = 28;  // and held ports
constexpr auto kTraffic = std::chrono::seconds(2);
constexpr int kQueuedAtTheEnd = 150;

/// One requester's random traffic against one server.
class Requester {
public:
    Requester(int seed, std::shared_ptr<SettingsManager> settings) : random(seed), settings(std::move(settings)) {}

    /// Waits for each request before the next; open and close are stored, as the API does.
    void talk(const std::shared_ptr<CommunicationServer>& server, Clock::time_point until) {
        while (Clock::now() < until) {
            const auto kind = pickKind();
            if (kind == LIST) {
                const auto list = json::parse(server->getChannels());
                EXPECT_TRUE(list.at("value").is_array());
                continue;
            }
            const auto answer = await(request(*server, kind, false));
            check(answer, false);
            if (kind == ADD && !answer.error) remember(json::parse(answer.value).at("value"));
            // The API stores after each open and close; the file is written durably, so only
            // some do here, or the stores would set the pace.
            if ((kind == OPEN || kind == CLOSE) && !answer.error && pick(4) == 0) {
                CommunicationServer::storeChannels(server, settings);
            }
        }
    }

    /// Queues requests without waiting, lets the server go, and only then waits for them.
    void queueAndLetGo(std::shared_ptr<CommunicationServer> server) {
        std::vector<std::future<comm::TaskResult>> queued;
        for (int i = 0; i < kQueuedAtTheEnd; ++i) {
            const auto kind = pickKind();
            queued.push_back(request(*server, kind == LIST ? SEND : kind, true));
        }
        if (pick(2) == 0) CommunicationServer::storeChannels(server, settings);
        server.reset();
        for (auto& future : queued) check(await(std::move(future)), true);
    }

private:
    enum Kind { ADD, REMOVE, OPEN, CLOSE, CONFIGURE, SEND, LIST };

    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); }
    /// Adds, opens and sends the most, so that the table fills and channels are open.
    Kind pickKind() {
        static const Kind weighted[] = {ADD, ADD, ADD, REMOVE, OPEN, OPEN, OPEN, CLOSE, CONFIGURE, SEND, SEND, SEND, LIST};
        return weighted[pick(static_cast<int>(std::size(weighted)))];
    }

    /// Automatic ids climb past kIds: the requester keeps a few it was given, to reach them.
    void remember(int id) {
        if (given.size() == 8) given.erase(given.begin());
        given.push_back(id);
    }
    int pickId() { return !given.empty() && pick(3) == 0 ? given[pick(static_cast<int>(given.size()))] : pick(kIds); }

    std::future<comm::TaskResult> request(CommunicationServer& server, Kind kind, bool mayHold) {
        const int id = pickId();
        switch (kind) {
            case ADD: {
                const auto port = portInfo("S" + std::to_string(pick(kPorts)));
                return server.addChannelAsync(pick(2) == 0 ? addParams(port) : addParams(port, id));
            }
            case REMOVE:
                return server.removeChannelAsync(idParams(id));
            case OPEN:
                return server.openChannelAsync(idParams(id));
            case CLOSE:
                return server.closeChannelAsync(idParams(id));
            case CONFIGURE:
                return server.configureChannelAsync(
                    json{{"channelId", id}, {"channelInfo", portInfo("S" + std::to_string(pick(kPorts)))}}.dump());
            case SEND:
                if (mayHold && pick(2) == 0) return server.sendAsync(sendParams(id, {{"action", pick(2) == 0 ? "hold" : "release"}}));
                [[fallthrough]];
            default:
                return server.sendAsync(sendParams(id, {{"command", pick(256)}}));
        }
    }

    /// An answer, one of the refusals random traffic meets, or (once the server goes) no answer
    /// or, for a send held in its channel, the server's not being ready.
    static void check(const Answer& answer, bool serverGoes) {
        static const std::set<CommunicationServerError> expected = {
            CommunicationServerError::CHANNEL_ID_NOT_FOUND, CommunicationServerError::CHANNEL_ID_EXISTS,
            CommunicationServerError::TOO_MANY_CHANNELS,    CommunicationServerError::CHANNEL_IS_OPEN,
            CommunicationServerError::CHANNEL_IS_CLOSED,    CommunicationServerError::RESOURCE_IN_USE};
        if (answer.broken) {
            EXPECT_TRUE(serverGoes) << "a request dropped without a result";
        } else if (serverGoes && answer.error == comm::ChannelBase::sendsStoppedError()) {
            // held in its channel as the server went
        } else if (answer.error) {
            EXPECT_TRUE(answer.error.category() == comm::errorCategory()) << answer.error.category().name();
            EXPECT_EQ(expected.count(static_cast<CommunicationServerError>(answer.error.value())), 1u)
                << answer.error.message();
        } else {
            EXPECT_TRUE(json::accept(answer.value)) << answer.value;
        }
    }

    std::mt19937 random;
    std::shared_ptr<SettingsManager> settings;
    std::vector<int> given;
};

/// Runs `body(i)` on kThreads threads and waits for them all, failing rather than hanging;
/// what a body throws is thrown here.
void onEveryThread(const std::function<void(int)>& body) {
    std::vector<std::thread> threads;
    std::vector<std::future<void>> done;
    for (int i = 0; i < kThreads; ++i) {
        std::packaged_task<void()> task([&body, i] { body(i); });
        done.push_back(task.get_future());
        threads.emplace_back(std::move(task));
    }
    const auto deadline = Clock::now() + kTraffic + kWait;
    for (auto& d : done) {
        if (d.wait_until(deadline) != std::future_status::ready) abortHung("a requester");
    }
    for (auto& t : threads) t.join();
    for (auto& d : done) d.get();
}

TEST(CommunicationServerStress, SixteenRequestersThenTheServerGoesMidTraffic) {
    // The warnings and worse (a restart, an answer given twice); the rest would only slow the
    // traffic down.
    const LogCapture log{tarvel::zef_server::loggers::commManager(), spdlog::level::warn};
    TempDir dir;
    const auto settings = SettingsManager::create(dir / "settings.json");
    std::vector<Requester> requesters;
    for (int i = 0; i < kThreads; ++i) requesters.emplace_back(i + 1, settings);

    auto server = std::make_shared<CommunicationServer>();
    const auto until = Clock::now() + kTraffic;
    onEveryThread([&](int i) { requesters[i].talk(server, until); });

    // The stored list is the open channels of the last store.
    const auto listed = within([&] {
        CommunicationServer::storeChannels(server, settings);
        return server->toJson();
    });
    json open = json::array();
    for (const auto& channel : listed) {
        if (channel.at("isOpen")) open.push_back(channel);
    }
    EXPECT_EQ(json::parse(settings->readSection(comm::channelsSection)), open);

    const std::weak_ptr<CommunicationServer> gone = server;
    std::vector<std::shared_ptr<CommunicationServer>> holders(kThreads, server);
    server.reset();
    onEveryThread([&](int i) { requesters[i].queueAndLetGo(std::move(holders[i])); });
    EXPECT_TRUE(gone.expired());
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

}  // namespace
