/*
 * Runs a mixed load against one server for shape.seconds and reports what became of every request.
 * storm opens shape.channels channels, lets the server settle, then has Storm start client threads
 * of six kinds: one reloader, new-connection pings, kept-alive pings, channel send and wait,
 * cut-off requests, and slow uploads. Each thread has its own seeded generator and local counts,
 * which it merges into the shared figures under the mutex when it ends. Descriptors, threads and
 * resident memory are sampled before, halfway, at the end and after settling. Finally the reloads
 * are counted from the output, "terminate" is timed and sanitizer reports are counted.
 */
#include "Storm.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "HttpClient.h"
#include "Processes.h"
#include "Requests.h"
#include "SendLoad.h"

namespace tarvel::bench {

// Sums the counts, merges the other-reply tallies key by key, and appends the latencies.
void KindFigures::add(const KindFigures& other) {
    sent += other.sent;
    right += other.right;
    otherReply += other.otherReply;
    closed += other.closed;
    hung += other.hung;
    refused += other.refused;
    for (const auto& [what, n] : other.otherReplies) otherReplies[what] += n;
    millis.insert(millis.end(), other.millis.begin(), other.millis.end());
}

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Millis = std::chrono::milliseconds;

// Bounds each connect and each wait for a reply at 10 s.
constexpr std::chrono::seconds kGiveUp{10};

// Counts descriptors by listing /proc/<pid>/fd. On an error, counting stops at what was found so
// far, which is 0 if the directory cannot be opened.
Resources resourcesOf(pid_t pid) {
    Resources r;
    std::error_code error;
    r.descriptors = 0;
    for (fs::directory_iterator entry(fs::path("/proc") / std::to_string(pid) / "fd", error), end; !error && entry != end;
         entry.increment(error)) {
        ++r.descriptors;
    }
    r.threads = threadsOf(pid);
    r.residentMiB = residentMiB(pid);
    return r;
}

// Overlapping matches count: "aa" occurs twice in "aaa".
int occurrences(const std::string& text, const std::string& of) {
    int n = 0;
    for (auto at = text.find(of); at != std::string::npos; at = text.find(of, at + 1)) ++n;
    return n;
}

/// A JSON-RPC error's code, or the HTTP status of another reply.
std::string whatReply(const HttpReply& reply) {
    // Parsing without exceptions lets a body that is not JSON fall through to the HTTP status. A
    // missing code becomes "0", and a 503 reply becomes "HTTP 503".
    const auto body = json::parse(reply.body, nullptr, false);
    if (reply.status == 200 && body.is_object() && body.contains("error") && body["error"].is_object()) {
        return std::to_string(body["error"].value("code", 0));
    }
    return "HTTP " + std::to_string(reply.status);
}

// A pong must match kPong exactly, byte for byte.
bool isPong(const HttpReply& reply) { return reply.status == 200 && reply.body == kPong; }
bool isResult(const HttpReply& reply) { return hasResult(reply); }

class Storm {
public:
    Storm(int port, const StormShape& shape) : port(port), shape(shape) {}

    /// Starts every client; they run until stop().
    void start() {
        // A seed is shape.seed * 1000 plus the thread's position among all clients: with seed 7,
        // the third thread gets 7002. Runs therefore repeat for the same seed. i, the index within
        // its kind, is what channelRequests uses as its channel id.
        const auto spawn = [this](int count, void (Storm::*client)(std::mt19937&, int)) {
            for (int i = 0; i < count; ++i) {
                const auto seed = shape.seed * 1000 + static_cast<unsigned>(clients.size());
                clients.emplace_back([this, client, seed, i] {
                    std::mt19937 random(seed);
                    (this->*client)(random, i);
                });
            }
        };
        // The spawn order fixes each thread's position and so its seed.
        spawn(1, &Storm::reloads);
        spawn(shape.newPingers, &Storm::newPings);
        spawn(shape.keptPingers, &Storm::keptPings);
        spawn(shape.channels, &Storm::channelRequests);
        spawn(shape.cutters, &Storm::cutRequests);
        spawn(shape.uploaders, &Storm::slowUploads);
    }

    /// Stops sending and waits for the replies still due.
    void stop() {
        // Clients check running only between requests, so stop returns once each has finished its
        // current request (each wait up to kGiveUp) and merged its figures.
        running = false;
        for (auto& client : clients) client.join();
        clients.clear();
    }

    // Client threads write this only under the mutex; storm reads it after stop.
    StormFigures figures;

private:
    using Right = std::function<bool(const HttpReply&)>;

    /// Counts what became of a request sent on `connection` from `sent` on.
    static void record(KindFigures& kind, HttpConnection& connection, const std::optional<HttpReply>& reply,
                       const Right& right, Clock::time_point sent) {
        // A right reply adds a latency. Any other reply is tallied by whatReply. No reply counts
        // as closed if the server closed the connection, and as hung otherwise (a timeout).
        ++kind.sent;
        if (reply && right(*reply)) {
            ++kind.right;
            kind.millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        } else if (reply) {
            ++kind.otherReply;
            ++kind.otherReplies[whatReply(*reply)];
        } else if (connection.closedByServer()) {
            ++kind.closed;
        } else {
            ++kind.hung;
        }
    }

    /// `pieces` of one request on a connection of its own, `gap` apart, and its reply.
    void oneRequest(KindFigures& kind, const std::vector<std::string>& pieces, Millis gap, const Right& right) {
        // The clock starts before the connect, so latency includes connecting. A refused
        // connection is not counted in sent.
        const auto sent = Clock::now();
        HttpConnection connection(port, kGiveUp);
        if (!connection.connected()) {
            ++kind.refused;
            return;
        }
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0) std::this_thread::sleep_for(gap);
            // A connection closed under a piece may still hold a reply: it is read all the same.
            if (!connection.send(pieces[i])) break;
        }
        // The reply deadline is kGiveUp after the last piece went out.
        record(kind, connection, connection.receive(Clock::now() + kGiveUp), right, sent);
    }

    void merge(Kind kind, const KindFigures& mine) {
        const std::lock_guard lock(mutex);
        figures.kinds[kind].add(mine);
    }

    // Sleeps a uniformly drawn number of microseconds, both bounds included.
    static void pause(std::mt19937& random, int fromMicros, int toMicros) {
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(fromMicros, toMicros)(random)));
    }

    // Reloads at random intervals of 200 to 2000 ms, counted under RELOAD.
    void reloads(std::mt19937& random, int) {
        KindFigures mine;
        const auto request = rpcRequest(port, R"({"jsonrpc":"2.0","method":"reload","id":1})", true);
        for (;;) {
            // Slept in steps, so that the storm's end is not kept waiting.
            const auto next = Clock::now() + Millis(std::uniform_int_distribution<int>(200, 2000)(random));
            while (running && Clock::now() < next) std::this_thread::sleep_for(Millis(10));
            if (!running) break;
            // The zero gap is unused for a single piece.
            oneRequest(mine, {request}, {}, isResult);
        }
        merge(RELOAD, mine);
    }

    // Each ping uses a fresh connection, with a pause of 0 to 5 ms between pings.
    void newPings(std::mt19937& random, int) {
        KindFigures mine;
        const std::vector<std::string> request = {rpcRequest(port, kPingBody, true)};
        while (running) {
            oneRequest(mine, request, {}, isPong);
            pause(random, 0, 5000);
        }
        merge(NEW_CONNECTION, mine);
    }

    /// No request is sent again: a script's HTTP library does not repeat a POST. A connection
    /// found closed before its next request is not used (as such a library checks too).
    void keptPings(std::mt19937& random, int) {
        // idleClosed counts connections the server closed between requests; these are neither sent
        // nor failed.
        KindFigures mine;
        long idleClosed = 0;
        const auto request = rpcRequest(port, kPingBody, false);
        std::unique_ptr<HttpConnection> connection;
        while (running) {
            if (connection != nullptr && connection->closedByServer()) {
                ++idleClosed;
                connection.reset();
            }
            if (connection == nullptr) {
                connection = std::make_unique<HttpConnection>(port, kGiveUp);
                if (!connection->connected()) {
                    ++mine.refused;
                    connection.reset();
                    continue;
                }
            }
            const auto sent = Clock::now();
            // A failed send is recorded as closed or hung, depending on the connection's state.
            const auto reply = connection->send(request) ? connection->receive(sent + kGiveUp) : std::nullopt;
            record(mine, *connection, reply, isPong, sent);
            // A new connection is made after a missing reply or a reply that does not keep the
            // connection open.
            if (!reply || !reply->keepsOpen) connection.reset();
            pause(random, 0, 20000);
        }
        merge(KEPT_ALIVE, mine);
        const std::lock_guard lock(mutex);
        figures.idleClosed += idleClosed;
    }

    /// A "send" of command 0 on the client's own channel, then a "wait", each answered with a
    /// result or an error (a reload ends both at once).
    void channelRequests(std::mt19937& random, int channel) {
        // The channel index runs from 0 to shape.channels - 1, matching the channels storm opened.
        KindFigures mine;
        const auto send = rpcRequest(
            port, json{{"jsonrpc", "2.0"}, {"method", "send"}, {"id", 1}, {"params", {{"channelId", channel}, {"protocolData", {{"command", 0}}}}}}.dump(),
            true);
        while (running) {
            oneRequest(mine, {send}, {}, isResult);
            // Checks again so the storm's end is not kept waiting by a wait of up to 1 s.
            if (!running) break;
            const int delay = std::uniform_int_distribution<int>(0, 1000)(random);
            oneRequest(mine, {rpcRequest(port, rpcText("wait", {{"delay", delay}}), true)}, {}, isResult);
        }
        merge(CHANNEL, mine);
    }

    /// A head cut off half way, or a whole head and half its body; then the connection closed
    /// after 0-50 ms, unread.
    void cutRequests(std::mt19937& random, int) {
        // No replies are read here, so only the cuts sent are counted, not their outcomes.
        long heads = 0;
        long bodies = 0;
        const auto body = pingOfSize(100);
        const auto whole = rpcRequest(port, body, true);
        // The head is cut just before Content-Length, so its blank line never arrives.
        const auto headCut = whole.substr(0, whole.find("Content-Length"));
        // Drops the second half of the body: with a 100-byte body, the last 50 bytes.
        const auto bodyCut = whole.substr(0, whole.size() - body.size() / 2);
        // Alternates head cuts and body cuts. The connection stays open through the pause and
        // closes at the end of each pass, unread.
        for (bool head = true; running; head = !head) {
            HttpConnection connection(port, kGiveUp);
            if (connection.connected() && connection.send(head ? headCut : bodyCut)) ++(head ? heads : bodies);
            pause(random, 0, 50000);
        }
        const std::lock_guard lock(mutex);
        figures.cutHeads += heads;
        figures.cutBodies += bodies;
    }

    void slowUploads(std::mt19937& random, int) {
        KindFigures mine;
        // The 4096-byte ping goes as the head plus 32 pieces of 128 bytes, with 32 gaps of 30 ms,
        // so each upload takes at least 960 ms.
        const auto body = pingOfSize(4096);
        std::vector<std::string> pieces = {postHead(port, body.size())};
        for (std::size_t at = 0; at < body.size(); at += 128) pieces.push_back(body.substr(at, 128));
        while (running) {
            oneRequest(mine, pieces, Millis(30), isPong);
            pause(random, 0, 100000);
        }
        merge(UPLOAD, mine);
    }

    const int port;
    const StormShape shape;
    // Atomic because every client thread reads it while stop() writes it.
    std::atomic<bool> running{true};
    std::mutex mutex;  ///< guards figures while the clients run
    std::vector<std::thread> clients;
};

}  // namespace

StormFigures storm(const fs::path& zefserver, const fs::path& folder, const StormShape& shape) {
    Modems modems(shape.channels);
    Server server(zefserver, true, folder);
    openChannels(server.port, modems, 0, shape.channels);
    const auto pid = server.pid();
    Storm clients(server.port, shape);
    // The connection threads of the channels' opening end first: a thread left idle lasts 5 s.
    constexpr Millis kSettle{6500};
    std::this_thread::sleep_for(kSettle);
    // First sample: the settled server before any load.
    clients.figures.resources[0] = resourcesOf(pid);
    clients.start();
    const auto length = std::chrono::seconds(shape.seconds);
    // Splitting the time as length / 2 and then the remainder covers odd lengths: 7 s becomes 3 s
    // and 4 s.
    std::this_thread::sleep_for(length / 2);
    clients.figures.resources[1] = resourcesOf(pid);
    std::this_thread::sleep_for(length - length / 2);
    clients.stop();
    // Copied only after stop, once no client writes to it.
    auto figures = clients.figures;
    figures.resources[2] = resourcesOf(pid);
    // Settles again so idle connection threads can end before the last sample.
    std::this_thread::sleep_for(kSettle);
    figures.resources[3] = resourcesOf(pid);
    // The first start's "Running on port " line is subtracted; the other lines are counted as
    // reloads.
    figures.reloads = occurrences(server.processOf().text(), "Running on port ") - 1;

    const auto asked = Clock::now();
    // terminateMillis keeps its default unless the process exits within 30 s.
    exchange(server.port, rpcRequest(server.port, R"({"jsonrpc":"2.0","method":"terminate","id":1})", true), kGiveUp);
    if (server.processOf().waitForExit(std::chrono::seconds(30))) {
        figures.terminateMillis = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
    }
    // Counts "Sanitizer" across the whole output of the run.
    figures.sanitizerReports = occurrences(server.processOf().text(), "Sanitizer");
    return figures;
}

}  // namespace tarvel::bench
