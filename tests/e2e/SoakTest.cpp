// The built zefserver under hours of use, compressed: 64 HART channels on pseudo-terminals with
// the simulated instrument at each far end, 16 client threads over HTTP (half of them on a
// connection kept alive from one request to the next, through the reloads) mixing send,
// getChannels, readSettings/writeSettings, putDDFile/getDDFile and open/close, some far ends
// unplugged and plugged in again, and a "reload" every 20 s. Afterwards:
// - every request the server took in was answered exactly once (its id counted in the client's
//   replies and in the server's trace log), none sent on a kept-alive connection went unanswered,
//   and none was answered with an error the scenario did not provoke;
// - the server has no more threads and descriptors after the last reload than after the first;
// - the settings file and the stored DD files hold what was last written;
// - "terminate" ends the process within 2 s.
//
// Its own executable, labelled "soak". ZEF_SOAK_SECONDS sets the length (default 120).

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "RpcPost.h"
#include "ServingFixture.h"
#include "support/CoreShare.h"
#include "support/FakeFieldDevice.h"
#include "support/PseudoTerminal.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tarvel::test::FakeFieldDevice;
using tarvel::test::PseudoTerminal;
using tarvel::test::RpcOutcome;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kChannels = 64;
constexpr int kClients = 16;
constexpr int kChannelsPerClient = kChannels / kClients;
constexpr auto kReloadPeriod = 20s;

// JSON-RPC codes of CommunicationServer errors: -32050 - value + 1.
constexpr int kCommError = -32053;         // 4: no valid answer after the retries
constexpr int kCommFail = -32054;          // 5
constexpr int kOpenChannelError = -32055;  // 6
constexpr int kCloseChannelError = -32057; // 8
constexpr int kChannelIsClosed = -32059;   // 10
constexpr int kNotReady = -32022;          // ZefServer 3: a send, or a wait for the settings or DD store, at a stop

std::chrono::seconds soakLength() {
    const char* value = std::getenv("ZEF_SOAK_SECONDS");
    return std::chrono::seconds(value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : 120);
}

int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

/// The far end of one channel's port: a pseudo-terminal with the simulated instrument, reached
/// by the server through a link that is moved to each new pseudo-terminal.
class FarEnd {
public:
    explicit FarEnd(fs::path link) : link(std::move(link)) { plug(); }
    ~FarEnd() { unplug(); }

    void plug() {
        pty = std::make_unique<PseudoTerminal>();
        // Answers as an instrument does: after the request's time on the line and a turnaround.
        device = std::make_unique<FakeFieldDevice>(pty->master());
        std::error_code ignored;
        fs::remove(link, ignored);
        fs::create_symlink(pty->path(), link);
    }
    /// The instrument and the pseudo-terminal go; the server keeps what it has open of it.
    void unplug() {
        std::error_code ignored;
        fs::remove(link, ignored);
        device.reset();
        pty.reset();
    }
    bool plugged() const { return pty != nullptr; }
    const fs::path& path() const { return link; }

private:
    fs::path link;
    std::unique_ptr<PseudoTerminal> pty;
    std::unique_ptr<FakeFieldDevice> device;
};

enum class Phase { NORMAL, RELOADING, PAUSED, DONE };

/// What the clients and the reloader share.
struct Scenario {
    int port = 0;
    std::mutex mutex;
    std::condition_variable changed;
    Phase phase = Phase::NORMAL;
    int ready = 0;  ///< clients that have done what the phase asks

    std::mutex recordMutex;
    std::map<std::string, RpcOutcome::Kind> outcomes;  ///< by request id
    std::vector<std::string> faults;
    std::map<std::string, int> counts;  ///< answered requests by method
    std::size_t onKeptAlive = 0;         ///< requests sent on a connection kept from the one before
    std::map<int, int> errors;          ///< provoked errors by code

    void fault(const std::string& text) {
        std::lock_guard lock(recordMutex);
        if (faults.size() < 50) faults.push_back(text);
    }

    void setPhase(Phase next) {
        std::lock_guard lock(mutex);
        phase = next;
        ready = 0;
        changed.notify_all();
    }
    /// Waits until every client has reported for the current phase.
    bool waitReady(std::chrono::seconds timeout) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return ready == kClients; });
    }
};

/// What a reply must be: a result, or an error with one of the codes.
struct Expect {
    bool result = true;
    std::set<int> errors;
};

class Client {
public:
    Client(Scenario& scenario, int index, const fs::path& links)
        : index(index), scenario(scenario), random(static_cast<unsigned>(1000 + index)) {
        for (int i = 0; i < kChannelsPerClient; ++i) {
            const int id = index * kChannelsPerClient + i;
            channels.push_back({id, std::make_unique<FarEnd>(links / fmt::format("hart-{:02}", id))});
        }
    }

    /// Adds and opens the client's channels.
    void setUp() {
        for (auto& c : channels) {
            const json info = {{"serialPortSettings", {{"name", c.end->path().string()}}}, {"masterAddress", 1}};
            call("addChannel", {{"channelType", "HartModem"}, {"channelId", c.id}, {"channelInfo", info}}, {});
            call("openChannel", {{"channelId", c.id}}, {});
            c.open = true;
        }
    }

    void run() {
        for (;;) {
            Phase phase;
            {
                std::unique_lock lock(scenario.mutex);
                phase = scenario.phase;
            }
            if (phase == Phase::DONE) return;
            if (phase == Phase::RELOADING && !stable) {
                // Ready for a reload: every channel plugged and open, so all 64 are stored; then
                // traffic that changes no channel goes on while the server reloads.
                restoreChannels();
                stable = true;
                report(false, phase);
                continue;
            }
            if (phase == Phase::PAUSED) {
                report(true, phase);
                continue;
            }
            if (phase == Phase::NORMAL) stable = false;
            // A browser's user pauses between requests, so that a reload finds its connection idle.
            if (keepsAlive()) std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 40)(random)));
            step(phase == Phase::RELOADING);
        }
    }

    /// The settings section and DD files this client wrote last.
    json lastSettings = nullptr;
    std::map<int, std::pair<int, std::string>> lastDDFiles;  ///< device revision -> DD revision, content
    int index;

private:
    /// Tells the reloader this client has done what the phase asks; with `wait`, idles until
    /// the phase changes.
    void report(bool wait, Phase phase) {
        std::unique_lock lock(scenario.mutex);
        ++scenario.ready;
        scenario.changed.notify_all();
        if (wait) scenario.changed.wait(lock, [&] { return scenario.phase != phase; });
    }

    /// Half the clients keep their connection from one request to the next, as a browser does.
    bool keepsAlive() const { return index % 2 == 1; }

    struct Channel {
        int id;
        std::unique_ptr<FarEnd> end;
        bool open = false;
    };

    /// One request; true when it was answered as expected.
    bool call(const std::string& method, const json& params, const Expect& expect, json* result = nullptr) {
        for (;;) {
            const auto id = fmt::format("c{:02}-{:06}", index, ++sent);
            const json request = {{"jsonrpc", "2.0"}, {"method", method}, {"params", params}, {"id", id}};
            const bool onKept = kept != nullptr;
            if (keepsAlive() && !onKept) kept = std::make_unique<tarvel::test::RawConnection>(scenario.port);
            bool ended = true;
            const auto outcome = keepsAlive() ? tarvel::test::postRpcOn(*kept, scenario.port, request.dump(), ended)
                                              : tarvel::test::postRpc(scenario.port, request.dump());
            if (ended) kept.reset();
            {
                std::lock_guard lock(scenario.recordMutex);
                scenario.outcomes[id] = outcome.kind;
                if (outcome.kind == RpcOutcome::ANSWERED) ++scenario.counts[method];
                if (onKept) ++scenario.onKeptAlive;
            }
            // A kept-alive connection crosses the reloads: a request sent on it is answered.
            if (onKept && outcome.kind != RpcOutcome::ANSWERED) {
                scenario.fault(fmt::format("{} {}: sent on a kept-alive connection, not answered", id, method));
            }
            if (outcome.kind != RpcOutcome::ANSWERED) {
                // The server is between two passes of a reload: the request never reached it.
                std::this_thread::sleep_for(20ms);
                continue;
            }
            return judge(id, method, outcome, expect, result);
        }
    }

    bool judge(const std::string& id, const std::string& method, const RpcOutcome& outcome, const Expect& expect,
               json* result) {
        const auto reply = json::parse(outcome.body, nullptr, false);
        const auto where = fmt::format("{} {}: {} {}", id, method, outcome.status, outcome.body.substr(0, 300));
        if (outcome.status != 200 || !reply.is_object() || reply.value("id", json()) != id) {
            scenario.fault("not a reply to the request: " + where);
            return false;
        }
        if (reply.contains("result")) {
            if (!expect.result) scenario.fault("a result where an error was due: " + where);
            if (result != nullptr) *result = reply["result"];
            return expect.result;
        }
        const int code = reply["error"].value("code", 0);
        if (expect.errors.count(code) == 0) {
            scenario.fault("an error the scenario did not provoke: " + where);
        } else {
            std::lock_guard lock(scenario.recordMutex);
            ++scenario.errors[code];
        }
        return false;
    }

    void step(bool stableOnly) {
        const int roll = std::uniform_int_distribution<int>(0, 99)(random);
        auto& c = channels[std::uniform_int_distribution<std::size_t>(0, channels.size() - 1)(random)];
        if (roll < 40) return send(c, stableOnly);
        if (roll < 50) return (void)call("getChannels", nullptr, {});
        // A reload may end the wait of a settings or DD request for its store's turn.
        const Expect store = stableOnly ? Expect{true, {kNotReady}} : Expect{};
        if (roll < 60) return writeSettings(store);
        if (roll < 70) return readSettings(store);
        if (roll < 76) return putDDFile(store);
        if (roll < 82) return getDDFile(store);
        if (stableOnly) return send(c, true);
        if (roll < 96) return openOrClose(c);
        return unplugOrPlug(c);
    }

    /// `reloading`: a reload may end the server under the send, which then ends at once with the
    /// server's not being ready (on the line or waiting in the queue), its channel still there.
    void send(Channel& c, bool reloading) {
        Expect expect;
        if (!c.open) {
            expect = {false, {kChannelIsClosed}};
        } else if (!c.end->plugged()) {
            expect = {false, {kCommError, kCommFail}};
        }
        if (reloading && c.open) expect.errors.insert(kNotReady);
        json result;
        if (call("send", {{"channelId", c.id}, {"protocolData", {{"command", 0}}}}, expect, &result) &&
            (result.value("channelId", -1) != c.id || result["protocolData"].value("command", -1) != 0)) {
            scenario.fault(fmt::format("channel {}: another answer: {}", c.id, result.dump()));
        }
    }

    void openOrClose(Channel& c) {
        if (c.open) {
            // A port whose far end is gone may refuse its close; the channel is closed either way.
            call("closeChannel", {{"channelId", c.id}},
                 c.end->plugged() ? Expect{} : Expect{true, {kCloseChannelError}});
            c.open = false;
        } else {
            c.open = call("openChannel", {{"channelId", c.id}},
                          c.end->plugged() ? Expect{} : Expect{false, {kOpenChannelError}});
        }
    }

    void unplugOrPlug(Channel& c) {
        if (c.end->plugged()) {
            c.end->unplug();
        } else {
            replug(c);
        }
    }

    /// A new far end; an open channel is closed and opened again to take the new port.
    void replug(Channel& c) {
        c.end->plug();
        if (c.open) {
            call("closeChannel", {{"channelId", c.id}}, {true, {kCloseChannelError}});
            c.open = call("openChannel", {{"channelId", c.id}}, {});
        }
    }

    void restoreChannels() {
        for (auto& c : channels) {
            if (!c.end->plugged()) replug(c);
            if (!c.open) c.open = call("openChannel", {{"channelId", c.id}}, {});
        }
    }

    std::string section() const { return fmt::format("soak/client-{:02}", index); }

    void writeSettings(const Expect& expect) {
        const json value = {{"client", index}, {"count", ++settingsWritten}, {"note", std::string(200, 'x')}};
        if (call("writeSettings", {{"section", section()}, {"settings", value}}, expect)) lastSettings = value;
    }

    void readSettings(const Expect& expect) {
        json result;
        if (!call("readSettings", {{"section", section()}}, expect, &result)) return;
        const auto expected = lastSettings.is_null() ? json::object() : lastSettings;
        if (result != expected) scenario.fault(fmt::format("{}: read {} after writing {}", section(), result.dump(), expected.dump()));
    }

    json ddFileInfo(int deviceRevision, int ddRevision) const {
        return {{"protocolType", "HART"}, {"manufacturerId", 0x100 + index}, {"deviceType", 1},
                {"deviceRevision", deviceRevision}, {"ddRevision", ddRevision}};
    }

    void putDDFile(const Expect& expect) {
        const int n = ddPuts++;
        const int deviceRevision = 1 + n / 250;
        const int ddRevision = 1 + n % 250;
        std::string content;
        while (content.size() < 1500) content += fmt::format("client {} put {}; ", index, n);
        const json file = {{"ddFileInfo", ddFileInfo(deviceRevision, ddRevision)},
                           {"ddFileContentBase64", base64(content)}};
        if (call("putDDFile", {{"ddFile", file}}, expect)) lastDDFiles[deviceRevision] = {ddRevision, content};
    }

    void getDDFile(const Expect& expect) {
        if (lastDDFiles.empty()) return;
        const auto& [deviceRevision, last] = *lastDDFiles.rbegin();
        json result;
        if (!call("getDDFile", {{"ddFileInfo", ddFileInfo(deviceRevision, 0)}}, expect, &result)) return;
        if (result.value("ddFileContentBase64", std::string()) != base64(last.second)) {
            scenario.fault(fmt::format("client {}: a DD file other than the last one stored", index));
        }
    }

    static std::string base64(const std::string& bytes) {
        static const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        std::size_t i = 0;
        for (; i + 2 < bytes.size(); i += 3) {
            const auto v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
            for (int shift : {18, 12, 6, 0}) out += alphabet[(v >> shift) & 63];
        }
        if (i < bytes.size()) {
            unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
            if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
            out += alphabet[(v >> 18) & 63];
            out += alphabet[(v >> 12) & 63];
            out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
            out += '=';
        }
        return out;
    }

    Scenario& scenario;
    std::mt19937 random;
    std::vector<Channel> channels;
    std::unique_ptr<tarvel::test::RawConnection> kept;  ///< where keepsAlive()
    int sent = 0;
    int settingsWritten = 0;
    int ddPuts = 0;
    bool stable = false;
};

struct Resources {
    int threads = 0;
    int descriptors = 0;
};

Resources resourcesOf(pid_t pid) {
    Resources r;
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) r.threads = std::atoi(line.c_str() + 8);
    }
    for (const auto& entry : fs::directory_iterator(fmt::format("/proc/{}/fd", pid))) {
        (void)entry;
        ++r.descriptors;
    }
    return r;
}

class Soak : public tarvel::test::ServingTest {
protected:
    /// How often each id appears as a raw request in the server's trace log.
    std::map<std::string, int> requestsLogged() const {
        std::map<std::string, int> seen;
        for (const auto& entry : fs::directory_iterator(data / "Log")) {
            if (entry.path().filename().string().rfind("ZefServer", 0) != 0) continue;
            std::ifstream file(entry.path());
            const std::string marker = "\"id\":\"c";
            for (std::string line; std::getline(file, line);) {
                // The raw request is the one compact form of the id; the dumps put a blank after ':'.
                for (auto at = line.find(marker); at != std::string::npos; at = line.find(marker, at + 1)) {
                    const auto end = line.find('"', at + 6);
                    if (end != std::string::npos) ++seen[line.substr(at + 6, end - at - 6)];
                }
            }
        }
        return seen;
    }
};

TEST_F(Soak, SixtyFourChannelsSixteenClientsReloadsAndUnpluggedPorts) {
    const auto length = soakLength();
    Scenario scenario;
    scenario.port = freePort();
    ASSERT_GT(scenario.port, 0);
    const fs::path links = dir / "ports";
    fs::create_directories(links);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<Client>(scenario, i, links));

    auto server = start({"-tcpPort=" + std::to_string(scenario.port), "-cmdLogLevel=trace",
                         "-appLogFileSize=2147483647", "-appLogFileCount=100"});
    ASSERT_EQ(port(*server), scenario.port) << server->text();
    for (auto& client : clients) client->setUp();

    std::vector<std::thread> threads;
    for (auto& client : clients) threads.emplace_back([&client] { client->run(); });

    std::vector<Resources> afterReloads;
    const auto start = Clock::now();
    int reloads = 0;
    while (Clock::now() - start + kReloadPeriod <= length) {
        std::this_thread::sleep_for(kReloadPeriod - 2s);
        scenario.setPhase(Phase::RELOADING);
        ASSERT_TRUE(scenario.waitReady(120s)) << "the clients did not get their channels back";
        const auto reload = tarvel::test::postRpc(scenario.port, R"({"jsonrpc":"2.0","method":"reload","id":"reload"})");
        ASSERT_EQ(reload.body, R"({"id":"reload","jsonrpc":"2.0","result":{"value":null}})");
        ++reloads;
        ASSERT_GT(port(*server, reloads + 1), 0) << "no pass after reload " << reloads;
        scenario.setPhase(Phase::PAUSED);
        ASSERT_TRUE(scenario.waitReady(120s));
        // Every channel is back and open before anything is counted.
        const auto channels = call(scenario.port, "getChannels")["result"]["value"];
        EXPECT_EQ(channels.size(), static_cast<std::size_t>(kChannels));
        for (const auto& c : channels) EXPECT_EQ(c.value("isOpen", false), true) << c.dump();
        // The connection threads of the last requests end: a thread left idle lasts 5 s.
        std::this_thread::sleep_for(6500ms);
        afterReloads.push_back(resourcesOf(server->id()));
        scenario.setPhase(Phase::NORMAL);
    }
    std::this_thread::sleep_until(start + length);
    scenario.setPhase(Phase::DONE);
    for (auto& thread : threads) thread.join();

    tarvel::test::CoreShare share;  // what the machine gives a thread during the stop
    const auto terminateSent = Clock::now();
    const auto bye = tarvel::test::postRpc(scenario.port, R"({"jsonrpc":"2.0","method":"terminate","id":"bye"})");
    EXPECT_EQ(bye.body, R"({"id":"bye","jsonrpc":"2.0","result":{"value":null}})");
    const auto exited = server->waitForExit(30s);
    const auto stopTime = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - terminateSent);
    const double coreShare = share.stop();
    ASSERT_TRUE(exited.has_value());
    EXPECT_EQ(server->exitCode(), 0);

    // Counted on both sides.
    const auto logged = requestsLogged();
    std::size_t answered = 0;
    for (const auto& [id, kind] : scenario.outcomes) {
        const auto found = logged.find(id);
        const int times = found == logged.end() ? 0 : found->second;
        if (kind == RpcOutcome::ANSWERED) ++answered;
        if (times > 1) scenario.fault(id + " was taken in " + std::to_string(times) + " times");
        if (kind == RpcOutcome::ANSWERED && times != 1) scenario.fault(id + " was answered but not logged");
        if (kind == RpcOutcome::UNANSWERED && times != 0) scenario.fault(id + " was taken in and never answered");
    }
    for (const auto& [id, times] : logged) {
        if (scenario.outcomes.count(id) == 0) scenario.fault(id + " was logged but never sent");
    }

    // What was stored.
    const auto settings = json::parse(std::ifstream(data / "settings.json"), nullptr, false);
    ASSERT_TRUE(settings.is_object()) << "the settings file is no JSON object";
    for (const auto& client : clients) {
        if (client->lastSettings.is_null()) continue;
        EXPECT_EQ(settings["soak"][fmt::format("client-{:02}", client->index)], client->lastSettings);
        for (const auto& [deviceRevision, last] : client->lastDDFiles) {
            const auto folder = data / "DDRepo" / "HART" / fmt::format("{:06x}", 0x100 + client->index) / "0001";
            const auto file = folder / fmt::format("{:02x}{:02x}.fm8", deviceRevision, last.first);
            std::ifstream in(file, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), last.second) << file;
            std::size_t ofRevision = 0;
            for (const auto& entry : fs::directory_iterator(folder)) {
                ofRevision += entry.path().filename().string().rfind(fmt::format("{:02x}", deviceRevision), 0) == 0 ? 1 : 0;
            }
            EXPECT_EQ(ofRevision, 1u) << "more than one DD revision kept in " << folder;
        }
    }

    ASSERT_GE(afterReloads.size(), 1u);
    EXPECT_LE(afterReloads.back().threads, afterReloads.front().threads);
    EXPECT_LE(afterReloads.back().descriptors, afterReloads.front().descriptors);
    std::string counts;
    for (const auto& [method, n] : scenario.counts) counts += fmt::format(" {} {}", method, n);
    std::string errors;
    for (const auto& [code, n] : scenario.errors) errors += fmt::format(" {}: {}", code, n);
    // The kept-alive clients' requests went on their kept connections through the reloads.
    EXPECT_GT(scenario.onKeptAlive, answered / 4);
    std::printf("soak %llds: %zu requests answered (%s; %zu on kept-alive connections), provoked errors (%s), "
                "%d reloads, threads %d -> %d, "
                "descriptors %d -> %d, terminate took %lld ms (a thread got %d%% of a core meanwhile)\n",
                static_cast<long long>(length.count()), answered, counts.c_str(), scenario.onKeptAlive, errors.c_str(),
                reloads,
                afterReloads.front().threads,
                afterReloads.back().threads, afterReloads.front().descriptors, afterReloads.back().descriptors,
                static_cast<long long>(stopTime.count()), static_cast<int>(coreShare * 100));
    for (const auto& fault : scenario.faults) ADD_FAILURE() << fault;
    const auto output = server->text();
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;

    // Last, as it may end the test: the stop's time limit holds on a machine that gives a thread
    // half a core or more.
    if (stopTime > 2000ms && coreShare < 0.5) {
        GTEST_SKIP() << "The machine did not keep time: the stop took " << stopTime.count()
                     << " ms (2000 ms allowed), while a thread got only " << static_cast<int>(coreShare * 100)
                     << "% of a core.";
    }
    EXPECT_LE(stopTime, 2000ms);
}

}  // namespace
