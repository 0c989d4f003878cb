#include "web/ConnectionPool.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "server/Loggers.h"
#include "web/WholeRequest.h"

namespace tarvel::web_server {
namespace {

using Clock = ConnectionPool::Clock;

constexpr std::string_view kBusy = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The connection this thread serves, for requestReceived.
thread_local ConnectionPool::Connection* served = nullptr;

void closeConnection(platform::SocketId socket) {
    platform::shutdownSocket(socket);
    platform::closeSocket(socket);
}

// Without a reply the client would take a closed connection for a lost one and try again. What
// the client has already sent is read away first: closed with bytes unread, the socket would be
// reset, and a reset can reach the client before it has read the reply, which it then loses.
void refuse(platform::SocketId socket) {
    (void)platform::sendSome(socket, kBusy.data(), kBusy.size());
    char unread[4096];
    for (int reads = 0; reads < 16 && platform::receiveSome(socket, unread, sizeof unread) > 0; ++reads) {
    }
    closeConnection(socket);
}

// Nothing received, nor waiting to be: a thread that has just taken a connection may not have
// read what is there yet.
bool isSilent(const ConnectionPool::Connection& connection) {
    char byte;
    return connection.received == 0 && platform::peekSome(connection.socket, &byte, 1) == platform::kWouldBlock;
}

void cancel(ConnectionPool::Connection& connection) {
    connection.cancelled = true;
    platform::stopReceiving(connection.socket);
}

void logFailure(const char* what, const char* reason) {
    zef_server::loggers::webServer()->error(fmt::format("{}: {}", what, reason));
}

}  // namespace

ConnectionPool::ConnectionPool(ServingLimits limits, Serve serve) : limits(limits), serve(std::move(serve)) {}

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

void ConnectionPool::markReceived(Connection& connection) {
    const std::lock_guard lock(mutex);
    if (connection.whole.exchange(true)) return;
    --arriving;
    fillPlaces();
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
    const Waiting accepted{socket};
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
    if (busy >= limits.maxThreads || (waiting.size() >= limits.maxWaiting && !evictSilent())) {
        lock.unlock();
        refuse(socket);
        return;
    }
    waiting.push_back(accepted);
}

bool ConnectionPool::dispatch(const Waiting& next) {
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
    while (hasRoom() && !waiting.empty()) {
        const auto next = takeWaiting();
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
        if (!next && hasRoom()) next = takeWaiting();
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

void ConnectionPool::serveOne(Waiting next, std::unique_lock<std::mutex>& lock) {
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
    if (!connection->whole) --arriving;
    serving.erase(connection);  // out of close()'s reach before the socket number is free again
    lock.unlock();
    closeConnection(next.socket);
    lock.lock();
}

std::optional<ConnectionPool::Waiting> ConnectionPool::takeWaiting() {
    if (waiting.empty()) return std::nullopt;
    auto chosen = waiting.begin();
    if (waiting.size() > 1) {
        const auto whole = std::find_if(waiting.begin(), waiting.end(), isWhole);
        if (whole != waiting.end()) chosen = whole;
    }
    const auto taken = *chosen;
    waiting.erase(chosen);
    ++busy;
    ++arriving;
    return taken;
}

bool ConnectionPool::evictSilent() {
    // The oldest first; one whose client has closed counts as silent.
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
        if (!it->sentSomething) {
            char byte;
            it->sentSomething = platform::peekSome(it->socket, &byte, 1) > 0;
        }
        if (!it->sentSomething) {
            closeConnection(it->socket);
            waiting.erase(it);
            return true;
        }
    }
    return false;
}

bool ConnectionPool::isWhole(Waiting& waiting) {
    if (waiting.whole) return true;
    char head[8192];
    const auto received = platform::peekSome(waiting.socket, head, sizeof head);
    waiting.sentSomething = waiting.sentSomething || received > 0;
    waiting.whole = received > 0 && isWholeRequest(std::string_view(head, static_cast<std::size_t>(received)));
    return waiting.whole;
}

void ConnectionPool::makeRoom(Clock::time_point now) {
    if (closing || arriving < limits.maxServing) return;
    std::size_t leaving = 0;
    std::vector<Connection*> candidates;
    for (auto& c : serving) {
        if (c.whole) continue;
        if (c.cancelled) {
            ++leaving;
        } else if (now - c.taken >= limits.arrivalGrace || isSilent(c)) {
            candidates.push_back(&c);
        }
    }
    const auto wholeWaiting = static_cast<std::size_t>(std::count_if(waiting.begin(), waiting.end(), isWhole));
    if (wholeWaiting <= leaving) return;
    // Those that have sent nothing first, then the lowest rate since their thread took them.
    const auto rate = [now](const Connection* c) {
        return static_cast<double>(c->received) / std::chrono::duration<double>(now - c->taken).count();
    };
    const auto count = std::min(wholeWaiting - leaving, candidates.size());
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(count), candidates.end(),
                      [&](const Connection* a, const Connection* b) {
                          if ((a->received == 0) != (b->received == 0)) return a->received == 0;
                          return rate(a) < rate(b);
                      });
    for (std::size_t i = 0; i < count; ++i) cancel(*candidates[i]);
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
        cancel(c);
    }
    for (const auto& w : waiting) closeConnection(w.socket);
    waiting.clear();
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

}  // namespace tarvel::web_server
