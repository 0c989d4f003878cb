/*
 * Holds weak references to the open connections in one list under a mutex. add() inserts a
 * newcomer and, over the bound, gathers the closable others under the lock, then ranks them
 * outside it. makeRoom() does the same with no newcomer. Ranking reads each candidate's phase and
 * neglect once into a Standing and partially sorts so the first few to close come first. remove()
 * erases through the iterator that add() stored in the connection, so each connection is removed
 * only after it has been added.
 */
#include "web/ConnectionTable.h"

#include <algorithm>
#include <utility>

namespace tarvel::web_server {
namespace {

using Phase = TrackedConnection::Phase;

// The order of the ranks; IDLE, HEAD, TRANSFER and REPLY share one, ordered by neglect.
int rankOf(Phase phase) {
    // A lower rank closes sooner; WORKING falls through to 3, though mayClose() already keeps it
    // out of the candidates.
    switch (phase) {
        case Phase::CLOSING: return 0;
        case Phase::IDLE:
        case Phase::HEAD:
        case Phase::TRANSFER:
        case Phase::REPLY: return 1;
        case Phase::WAITING: return 2;
        case Phase::WORKING: break;
    }
    return 3;
}

}  // namespace

// Read once: the connection's own loop goes on writing its standing while others are sorted by it.
struct ConnectionTable::Standing {
    Standing(const TrackedConnection& connection, Clock::time_point now)
        : rank(rankOf(connection.phase())), neglect(ConnectionTable::neglect(connection, now)) {}
    /// Closed before `other`.
    bool operator<(const Standing& other) const {
        // Within one rank the longer neglected closes first, hence the greater neglect sorts
        // earlier.
        return rank != other.rank ? rank < other.rank : neglect > other.neglect;
    }
    int rank;
    Clock::duration neglect;
};

// A bound of zero becomes one, so the table always admits at least one connection.
ConnectionTable::ConnectionTable(std::size_t bound) : limit(std::max<std::size_t>(bound, 1)) {}

ConnectionTable::Clock::duration ConnectionTable::neglect(const TrackedConnection& connection, Clock::time_point now) {
    const auto phase = connection.phase();
    // Outside a transfer or a reply, neglect is simply the time spent in the phase.
    if (phase != Phase::TRANSFER && phase != Phase::REPLY) return now - connection.phaseSince();
    const auto fairTime = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(connection.bytesMoved()) / kFairPace));
    // Example: 10 s into TRANSFER with 2048 bytes moved gives a fair time of 2 s at 1024 bytes a
    // second; with the last byte 1 s ago, neglect is max(1 s, 10 s − 2 s) = 8 s.
    return std::max(now - connection.lastMoved(), now - connection.phaseSince() - fairTime);
}

bool ConnectionTable::mayClose(const TrackedConnection& connection, Clock::time_point now) {
    const auto phase = connection.phase();
    // A reply neglected under kTaking (1 s) counts as being read by its client and is spared, as
    // is WORKING.
    return phase != Phase::WORKING && !(phase == Phase::REPLY && neglect(connection, now) < kTaking);
}

bool ConnectionTable::closesBefore(const TrackedConnection& a, const TrackedConnection& b, Clock::time_point now) {
    return Standing(a, now) < Standing(b, now);
}

std::vector<std::shared_ptr<TrackedConnection>> ConnectionTable::closable(const TrackedConnection* newcomer,
                                                                        Clock::time_point now) const {
    std::vector<std::shared_ptr<TrackedConnection>> candidates;
    candidates.reserve(connections.size());
    for (const auto& weak : connections) {
        auto other = weak.lock();
        // Expired entries and the newcomer itself are skipped, so a newcomer never evicts itself.
        if (other && other.get() != newcomer && mayClose(*other, now)) candidates.push_back(std::move(other));
    }
    return candidates;
}

std::vector<std::shared_ptr<TrackedConnection>> ConnectionTable::choose(
    std::vector<std::shared_ptr<TrackedConnection>> candidates, std::size_t count, Clock::time_point now) {
    // A comparison that read the standings as they change would break the strict weak ordering
    // the sort relies on.
    std::vector<std::pair<Standing, std::shared_ptr<TrackedConnection>>> standings;
    standings.reserve(candidates.size());
    for (auto& candidate : candidates) standings.emplace_back(Standing(*candidate, now), std::move(candidate));
    // The count is clamped to the candidates so partial_sort's middle stays in range.
    count = std::min(count, standings.size());
    std::partial_sort(standings.begin(), standings.begin() + static_cast<std::ptrdiff_t>(count), standings.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::shared_ptr<TrackedConnection>> chosen;
    chosen.reserve(count);
    for (std::size_t i = 0; i < count; ++i) chosen.push_back(std::move(standings[i].second));
    return chosen;
}

std::vector<std::shared_ptr<TrackedConnection>> ConnectionTable::add(const std::shared_ptr<TrackedConnection>& connection,
                                                                   Clock::time_point now) {
    std::vector<std::shared_ptr<TrackedConnection>> candidates;
    std::size_t excess = 0;
    {
        const std::lock_guard lock(mutex);
        connection->entry = connections.insert(connections.end(), connection);
        if (connections.size() <= limit) return {};
        // At least limit/64 are chosen at once: with a bound of 6400 and one too many, 100 go;
        // below 64, limit/64 is 0 and the excess alone decides.
        excess = connections.size() - limit;
        candidates = closable(connection.get(), now);
    }
    // Chosen and let go outside the lock: the last reference to one that ends meanwhile takes it
    // out of the table.
    return choose(std::move(candidates), std::max(excess, limit / 64), now);
}

std::vector<std::shared_ptr<TrackedConnection>> ConnectionTable::makeRoom(Clock::time_point now) const {
    std::vector<std::shared_ptr<TrackedConnection>> candidates;
    {
        const std::lock_guard lock(mutex);
        candidates = closable(nullptr, now);
    }
    // Called without a newcomer in the table, it still picks at least one.
    return choose(std::move(candidates), std::max<std::size_t>(1, limit / 64), now);
}

void ConnectionTable::remove(TrackedConnection& connection) {
    const std::lock_guard lock(mutex);
    // The iterator was stored by add() under this same mutex.
    connections.erase(connection.entry);
}

std::vector<std::shared_ptr<TrackedConnection>> ConnectionTable::all() const {
    std::vector<std::shared_ptr<TrackedConnection>> open;
    const std::lock_guard lock(mutex);
    open.reserve(connections.size());
    for (const auto& weak : connections) {
        // size() counts every list entry, while this skips those whose connection can no longer be
        // locked.
        if (auto connection = weak.lock()) open.push_back(std::move(connection));
    }
    return open;
}

std::size_t ConnectionTable::size() const {
    const std::lock_guard lock(mutex);
    return connections.size();
}

}  // namespace tarvel::web_server
