/*
 * Runs the honest clients on two threads that the constructor starts. One thread launches a ping
 * and a small-file GET each turn, each request on its own connection, as async tasks whose futures
 * it collects. The other thread sends the same pair over one kept-alive connection and adds its
 * figures to kept under the mutex. stop() clears running, joins both threads, then waits on every
 * future and merges those times into a copy of kept, sorted; the result is cached, so the
 * destructor's call returns it again.
 */
#include "HonestClients.h"

#include <algorithm>
#include <memory>

#include "HttpClient.h"

namespace tarvel::bench {

namespace {

using Clock = std::chrono::steady_clock;
// The time between the starts of two turns; the schedule advances by this amount whether or not
// sending ran late.
constexpr std::chrono::milliseconds kTurn{200};
constexpr std::chrono::milliseconds kServed{1000};
constexpr std::chrono::seconds kGiveUp{10};

double millisSince(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

/// Sleeps until `when` or until `running` is false, whichever comes first.
void sleepUntil(Clock::time_point when, const std::atomic<bool>& running) {
    // Sleeps in slices of at most 20 ms, so that a stop is noticed within 20 ms.
    while (running && Clock::now() < when) {
        std::this_thread::sleep_for(std::min<Clock::duration>(when - Clock::now(), std::chrono::milliseconds(20)));
    }
}

}  // namespace

double HonestFigures::percentile(double share) const {
    if (millis.empty()) return -1;
    // Nearest-rank index on the sorted times: share 0.99 over 101 values gives 0.99*100+0.5 =
    // 99.5, truncated to index 99; share 0.5 over 4 values gives index 2.
    const auto index = static_cast<std::size_t>(share * static_cast<double>(millis.size() - 1) + 0.5);
    return millis[std::min(index, millis.size() - 1)];
}

HonestClients::HonestClients(int port, std::string smallFile, std::size_t smallSize)
    : port(port), smallFile(std::move(smallFile)), smallSize(smallSize) {
    // Both threads start only after every member, running included, has been initialised.
    scheduler = std::thread([this] { sendFresh(); });
    keeper = std::thread([this] { keepAlive(); });
}

HonestClients::~HonestClients() { stop(); }

bool HonestClients::rightReply(bool isPing, int status, const std::string& body) const {
    // A ping must match kPong byte for byte, while the file is checked only by its size.
    return status == 200 && (isPing ? body == kPong : body.size() == smallSize);
}

void HonestClients::sendFresh() {
    for (auto next = Clock::now(); running; next += kTurn) {
        sleepUntil(next, running);
        if (!running) break;
        for (const bool isPing : {true, false}) {
            // Each request runs on its own async task, so a slow answer never delays the next
            // turn's sending.
            fresh.push_back(std::async(std::launch::async, [this, isPing]() -> std::optional<double> {
                const auto sent = Clock::now();
                const auto request = isPing ? rpcRequest(port, kPingBody, true) : httpRequest(port, "GET", smallFile, "", true);
                const auto reply = exchange(port, request, kGiveUp);
                if (!reply || !rightReply(isPing, reply->status, reply->body)) return std::nullopt;
                return millisSince(sent);
            }));
        }
    }
}

void HonestClients::keepAlive() {
    std::unique_ptr<HttpConnection> connection;
    // One request on the kept-alive connection, opening one where there is none or the server
    // has closed it; a request that finds a reused connection closed under it is sent once more
    // on a new one, as browsers do.
    const auto send = [&](const std::string& request, Clock::time_point sent, bool isPing) -> std::optional<double> {
        for (int attempt = 0; attempt < 2; ++attempt) {
            // A connection is reused unless there is none or the server has already closed it;
            // each new connection raises keptConnects.
            const bool reused = connection != nullptr && !connection->closedByServer();
            if (!reused) {
                connection = std::make_unique<HttpConnection>(port);
                const std::lock_guard lock(mutex);
                ++kept.keptConnects;
            }
            const bool written = connection->send(request);
            auto reply = written ? connection->receive(sent + kGiveUp) : std::nullopt;
            if (!reply) {
                // Only a reused connection is tried again, and only when the write failed or the
                // server closed it; a new connection's failure counts as unserved.
                const bool retry = reused && (!written || connection->closedByServer());
                connection.reset();
                if (retry) continue;
                return std::nullopt;
            }
            // A reply that announces a close drops the connection, so the next request opens and
            // counts a new one.
            if (!reply->keepsOpen) connection.reset();
            if (!rightReply(isPing, reply->status, reply->body)) return std::nullopt;
            return millisSince(sent);
        }
        return std::nullopt;
    };
    const auto record = [&](std::optional<double> millis) {
        const std::lock_guard lock(mutex);
        // Every request counts as sent, but only a right reply adds a time.
        ++kept.keptSent;
        if (!millis) return;
        kept.millis.push_back(*millis);
        if (*millis <= static_cast<double>(kServed.count())) ++kept.keptServed;
    };
    for (auto next = Clock::now(); running;) {
        sleepUntil(next, running);
        if (!running) break;
        record(send(rpcRequest(port, kPingBody, false), Clock::now(), true));
        record(send(httpRequest(port, "GET", smallFile, "", false), Clock::now(), false));
        // A turn that finds the last one still running starts at once.
        next = std::max(next + kTurn, Clock::now());
    }
}

HonestFigures HonestClients::stop() {
    // A second call, for example from the destructor, returns the first result without joining
    // again.
    if (result) return *result;
    running = false;
    scheduler.join();
    keeper.join();
    // Copying kept needs no lock here because keeper has already been joined.
    HonestFigures figures = kept;
    for (auto& request : fresh) {
        ++figures.freshSent;
        // get() blocks until each request ends, which takes at most about 10 s through exchange's
        // deadline.
        if (const auto millis = request.get()) {
            figures.millis.push_back(*millis);
            if (*millis <= static_cast<double>(kServed.count())) ++figures.freshServed;
        }
    }
    std::sort(figures.millis.begin(), figures.millis.end());
    result = figures;
    return figures;
}

}  // namespace tarvel::bench
