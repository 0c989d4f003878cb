#include "web/ConnectionPool.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "server/Loggers.h"

namespace tarvel::web_server {
namespace {

using Clock = ConnectionPool::Clock;

// Without a reply the client would take a closed connection for a lost one and try again at once.
constexpr std::string_view kBusy =
    "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 2\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The connection this thread serves, for requestReceived and the other hooks of its serving.
thread_local ConnectionPool::Connection* served = nullptr;

void closeConnection(platform::SocketId socket) {
    platform::shutdownSocket(socket);
    platform::closeSocket(socket);
}

void logFailure(const char* what, const char* reason) {
    zef_server::loggers::webServer()->error(fmt::format("{}: {}", what, reason));
}

Clock::time_point timeOf(Clock::rep count, Clock::time_point otherwise) {
    return count == 0 ? otherwise : Clock::time_point(Clock::duration(count));
}

// The order in which waiting connections are served: the furthest stage first, then the earliest.
bool servedBefore(const Standing& a, const Standing& b) {
    if (a.stage != b.stage) return a.stage > b.stage;
    return a.accepted < b.accepted;
}

}  // namespace

ConnectionPool::ConnectionPool(ServingLimits limits, Serve serve)
    : limits(limits), serve(std::move(serve)), lingering(limits.lingerTime, limits.maxLingering) {}

ConnectionPool::~ConnectionPool() {
    close();
    join();
}

void ConnectionPool::requestReceived() {
    if (served != nullptr) served->pool->markReceived(*served);
}

void ConnectionPool::holdUntilAnswered(RequestMemory::Share share) {
    if (served != nullptr) served->replyMemory.emplace(std::move(share));
}

bool ConnectionPool::mayRunLong() { return served == nullptr || served->pool->takeLong(*served); }

RequestMemory::Transfer* ConnectionPool::bodyTransfer() { return served != nullptr ? &served->body : nullptr; }

RequestMemory::Transfer* ConnectionPool::replyTransfer() { return served != nullptr ? &served->reply : nullptr; }

void ConnectionPool::markReceived(Connection& connection) {
    const std::lock_guard lock(mutex);
    if (connection.whole.exchange(true)) return;
    --arriving;
    fillPlaces();
}

bool ConnectionPool::takeLong(Connection& connection) {
    const std::lock_guard lock(mutex);
    if (connection.holdsLong) return true;
    if (longHeld >= limits.maxLongCommands) return false;
    ++longHeld;
    connection.holdsLong = true;
    return true;
}

bool ConnectionPool::hasRoom() const {
    return !closing && arriving < limits.maxServing && busy < limits.maxThreads;
}

void ConnectionPool::admit(platform::SocketId socket) {
    // Before any look at what it sent: a peek must not wait.
    if (!platform::prepareConnection(socket)) {
        closeConnection(socket);
        return;
    }
    const auto now = Clock::now();
    WaitingConnection accepted;
    accepted.socket = socket;
    accepted.progress.accepted = now;
    accepted.progress.lastByte = now;
    std::unique_lock lock(mutex);
    if (closing) {
        lock.unlock();
        closeConnection(socket);
        return;
    }
    if (hasRoom()) {
        ++busy;
        ++arriving;
        if (dispatch(accepted)) return;
        --busy;
        --arriving;
    }
    if (busy >= limits.maxThreads || (waiting.size() >= limits.maxWaiting && !evictOne(now))) {
        lingering.close(socket, kBusy);
        return;
    }
    waiting.push_back(accepted);
}

bool ConnectionPool::dispatch(const WaitingConnection& next) {
    if (!idle.empty()) {  // the thread that ran last: its stack and caches are warm
        Worker* worker = idle.back();
        idle.pop_back();
        worker->assigned = next;
        worker->wake.notify_one();
        return true;
    }
    Worker& worker = workers.emplace_back();
    worker.assigned = next;
    try {
        // Under the lock: the new thread waits for it before it looks at its worker.
        worker.thread = std::thread([this, &worker] { work(worker); });
        return true;
    } catch (const std::system_error& e) {
        logFailure("Connection thread error", e.what());
        workers.pop_back();
        return false;
    }
}

void ConnectionPool::fillPlaces() {
    const auto now = Clock::now();
    while (hasRoom() && !waiting.empty()) {
        const auto next = takeWaiting(now);
        if (!dispatch(*next)) {
            --busy;
            --arriving;
            waiting.push_front(*next);
            return;
        }
    }
}

void ConnectionPool::work(Worker& self) {
    std::unique_lock lock(mutex);
    for (;;) {
        auto next = std::exchange(self.assigned, std::nullopt);
        if (!next && hasRoom()) next = takeWaiting(Clock::now());
        if (next) {
            serveOne(*next, lock);
            continue;
        }
        if (closing) break;
        idle.push_back(&self);
        (void)self.wake.wait_for(lock, limits.threadIdle, [&] { return self.assigned || closing; });
        if (!self.assigned) {
            idle.erase(std::find(idle.begin(), idle.end(), &self));
            break;
        }
    }
    self.ended = true;
}

void ConnectionPool::serveOne(const WaitingConnection& next, std::unique_lock<std::mutex>& lock) {
    if (closing) {  // handed over just before the stop: it was in no list that close() saw
        --busy;
        --arriving;
        lock.unlock();
        closeConnection(next.socket);
        lock.lock();
        return;
    }
    const auto connection = serving.emplace(serving.end());
    connection->socket = next.socket;
    connection->accepted = next.progress.accepted;
    connection->taken = Clock::now();
    connection->pool = this;
    lock.unlock();
    served = &*connection;
    try {
        serve(*connection);
    } catch (const std::exception& e) {
        logFailure("Connection error", e.what());
    } catch (...) {
        logFailure("Connection error", "unknown exception");
    }
    served = nullptr;
    lock.lock();
    --busy;
    const bool whole = connection->whole;
    if (!whole) --arriving;
    if (connection->holdsLong) --longHeld;
    const bool answerBusy = connection->cancelled && connection->answerBusy && !whole;
    const bool answeredEarly = !whole && connection->replied;
    serving.erase(connection);  // out of close()'s reach before the socket number is free again
    if (!closing && answerBusy) {
        lingering.close(next.socket, kBusy);
    } else if (!closing && answeredEarly) {
        // Answered before its request was read whole (refused, or out of room): its client may
        // still be sending.
        lingering.close(next.socket, {});
    } else {
        lock.unlock();
        closeConnection(next.socket);
        lock.lock();
    }
}

std::optional<WaitingConnection> ConnectionPool::takeWaiting(Clock::time_point now) {
    if (waiting.empty()) return std::nullopt;
    auto chosen = waiting.begin();
    auto best = standingOf(chosen->progress, now, limits);
    for (auto it = std::next(waiting.begin()); it != waiting.end(); ++it) {
        const auto standing = standingOf(it->progress, now, limits);
        if (servedBefore(standing, best)) {
            chosen = it;
            best = standing;
        }
    }
    auto taken = *chosen;
    waiting.erase(chosen);
    ++busy;
    ++arriving;
    return taken;
}

bool ConnectionPool::evictOne(Clock::time_point now) {
    // The one found is looked at again first: it may have moved on since the last look, which
    // puts it further back.
    constexpr int kLooks = 4;
    for (int look = 1; look <= kLooks; ++look) {
        auto victim = waiting.end();
        Standing worst;
        for (auto it = waiting.begin(); it != waiting.end(); ++it) {
            const auto standing = standingOf(it->progress, now, limits);
            if (standing.stage == ArrivalStage::whole) continue;
            if (victim == waiting.end() || givesWayBefore(standing, worst)) {
                victim = it;
                worst = standing;
            }
        }
        if (victim == waiting.end()) return false;
        const auto before = victim->progress.bytes;
        if (!victim->refresh(now, scratch)) {  // its client has gone
            closeConnection(victim->socket);
            waiting.erase(victim);
            return true;
        }
        if (victim->progress.whole || (victim->progress.bytes != before && look < kLooks)) continue;
        giveUp(*victim);
        waiting.erase(victim);
        return true;
    }
    return false;
}

void ConnectionPool::giveUp(const WaitingConnection& w) {
    if (w.progress.headBytes != 0) {
        lingering.close(w.socket, kBusy);
    } else {
        closeConnection(w.socket);
    }
}

void ConnectionPool::refreshWaiting(Clock::time_point now) {
    for (auto it = waiting.begin(); it != waiting.end();) {
        if (it->refresh(now, scratch) && !it->headOverdue(now, limits)) {
            ++it;
            continue;
        }
        closeConnection(it->socket);
        it = waiting.erase(it);
    }
}

Progress ConnectionPool::progressOf(const Connection& c) const {
    Progress progress;
    progress.accepted = c.accepted;
    progress.lastByte = timeOf(c.lastByte, c.accepted);
    progress.bytes = c.received;
    progress.headBytes = c.headBytes;
    progress.headAt = timeOf(c.headAt, c.accepted);
    progress.whole = c.whole;
    return progress;
}

void ConnectionPool::makeRoom(Clock::time_point now) {
    if (closing || arriving < limits.maxServing || waiting.empty()) return;
    std::size_t leaving = 0;
    std::vector<std::pair<Standing, Connection*>> candidates;
    for (auto& c : serving) {
        if (c.whole) continue;
        if (c.cancelled) {
            ++leaving;
        } else {
            candidates.emplace_back(standingOf(progressOf(c), now, limits), &c);
        }
    }
    std::vector<Standing> waitingOnes;
    waitingOnes.reserve(waiting.size());
    for (const auto& w : waiting) waitingOnes.push_back(standingOf(w.progress, now, limits));
    // The waiting ones that have come furthest against the served ones that have come least far;
    // the places of those leaving already go to the first. One just taken is left its grace, and
    // those that have come further wait behind it.
    std::sort(waitingOnes.begin(), waitingOnes.end(), servedBefore);
    std::sort(candidates.begin(), candidates.end(),
              [](const auto& a, const auto& b) { return givesWayBefore(a.first, b.first); });
    for (std::size_t i = leaving, j = 0; i < waitingOnes.size() && j < candidates.size(); ++i, ++j) {
        if (waitingOnes[i].stage <= candidates[j].first.stage) break;
        auto& c = *candidates[j].second;
        if (now - c.taken < limits.arrivalGrace) break;
        c.answerBusy = c.headBytes != 0;
        c.cancelled = true;
        // Without a reply to give, it may be woken at once (on Linux); one to be answered must
        // still take what its client sends, or the close would reset it.
        if (!c.answerBusy) platform::stopReceiving(c.socket);
    }
}

void ConnectionPool::tend() {
    std::list<Worker> ended;
    {
        const std::lock_guard lock(mutex);
        for (auto it = workers.begin(); it != workers.end();) {
            const auto current = it++;
            if (current->ended) ended.splice(ended.end(), workers, current);
        }
        const auto now = Clock::now();
        // No more often than between two idle turns, while connections keep arriving.
        if (now - lastTended >= limits.tendInterval) {
            lastTended = now;
            refreshWaiting(now);
            lingering.tend();
            fillPlaces();
            makeRoom(now);
        }
    }
    for (auto& worker : ended) worker.thread.join();
}

void ConnectionPool::close() {
    const std::lock_guard lock(mutex);
    closing = true;
    const auto now = Clock::now();
    for (auto& c : serving) {
        c.stoppedAt = now;
        c.stopping = true;
        c.cancelled = true;
        platform::stopReceiving(c.socket);
    }
    for (const auto& w : waiting) closeConnection(w.socket);
    waiting.clear();
    lingering.closeAll();
    for (auto* worker : idle) worker->wake.notify_one();
}

void ConnectionPool::join() {
    std::list<Worker> all;
    {
        const std::lock_guard lock(mutex);
        all.splice(all.end(), workers);
    }
    for (auto& worker : all) {
        if (worker.thread.joinable()) worker.thread.join();
    }
}

std::size_t ConnectionPool::threadCount() const {
    const std::lock_guard lock(mutex);
    return static_cast<std::size_t>(
        std::count_if(workers.begin(), workers.end(), [](const Worker& w) { return !w.ended; }));
}

std::size_t ConnectionPool::waitingCount() const {
    const std::lock_guard lock(mutex);
    return waiting.size();
}

std::size_t ConnectionPool::arrivingCount() const {
    const std::lock_guard lock(mutex);
    return arriving;
}

std::size_t ConnectionPool::longCount() const {
    const std::lock_guard lock(mutex);
    return longHeld;
}

}  // namespace tarvel::web_server
