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

constexpr std::string_view kBusy = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// A waiting connection is looked at no more often than this while connections keep arriving.
constexpr auto kTendInterval = std::chrono::milliseconds(100);

void closeConnection(platform::SocketId socket) {
    platform::shutdownSocket(socket);
    platform::closeSocket(socket);
}

// Without a reply the client would take a closed connection for a lost one and try again. What
// the client has already sent is read away first: closed with bytes unread, the socket would be
// reset, and a reset can reach the client before it has read the reply, which it then loses.
void refuse(platform::SocketId socket) {
    if (platform::prepareConnection(socket)) {
        (void)platform::sendSome(socket, kBusy.data(), kBusy.size());
        char unread[4096];
        for (int reads = 0; reads < 16 && platform::receiveSome(socket, unread, sizeof unread) > 0; ++reads) {
        }
    }
    closeConnection(socket);
}

// Whether the request head has arrived whole: a blank line among the bytes a peek sees.
bool headArrived(platform::SocketId socket) {
    char head[8192];
    const auto received = platform::peekSome(socket, head, sizeof head);
    return received > 0 && std::string_view(head, static_cast<std::size_t>(received)).find("\r\n\r\n") != std::string_view::npos;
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

void ConnectionPool::admit(platform::SocketId socket) {
    const Waiting accepted{socket, Clock::now()};
    std::unique_lock lock(mutex);
    if (closing) {
        lock.unlock();
        closeConnection(socket);
        return;
    }
    if (!idle.empty()) {  // the thread that ran last: its stack and caches are warm
        Worker* worker = idle.back();
        idle.pop_back();
        worker->assigned = accepted;
        ++busy;
        worker->wake.notify_one();
        return;
    }
    if (busy < limits.maxServing) {
        ++busy;
        lock.unlock();
        if (startWorker(accepted)) return;
        lock.lock();
        --busy;
    }
    if (waiting.size() >= limits.maxWaiting) {
        lock.unlock();
        refuse(socket);
        return;
    }
    waiting.push_back(accepted);
}

bool ConnectionPool::startWorker(const Waiting& first) {
    Worker* worker = nullptr;
    {
        const std::lock_guard lock(mutex);
        worker = &workers.emplace_back();
        worker->assigned = first;
    }
    try {
        // Only the accepting thread touches the thread member and the list's shape.
        worker->thread = std::thread([this, worker] { work(*worker); });
        return true;
    } catch (const std::system_error& e) {
        logFailure("Connection thread error", e.what());
        const std::lock_guard lock(mutex);
        workers.remove_if([worker](const Worker& w) { return &w == worker; });
        return false;
    }
}

void ConnectionPool::work(Worker& self) {
    std::unique_lock lock(mutex);
    for (;;) {
        auto next = std::exchange(self.assigned, std::nullopt);
        if (!next) next = takeWaiting(Clock::now());
        if (!next) {
            --busy;
            if (closing) break;
            idle.push_back(&self);
            (void)self.wake.wait_for(lock, limits.threadIdle, [&] { return self.assigned || closing; });
            if (!self.assigned) {
                idle.erase(std::find(idle.begin(), idle.end(), &self));
                break;
            }
            continue;  // admit counted it busy again
        }
        if (closing) {  // assigned just before the stop: it was in no list that close() saw
            lock.unlock();
            closeConnection(next->socket);
            lock.lock();
            continue;
        }
        const auto connection = serving.emplace(serving.end());
        connection->socket = next->socket;
        connection->accepted = next->accepted;
        lock.unlock();
        try {
            serve(*connection);
        } catch (const std::exception& e) {
            logFailure("Connection error", e.what());
        } catch (...) {
            logFailure("Connection error", "unknown exception");
        }
        lock.lock();
        serving.erase(connection);  // out of close()'s reach before the socket number is free again
        lock.unlock();
        closeConnection(next->socket);
        lock.lock();
    }
    self.ended = true;
}

std::optional<ConnectionPool::Waiting> ConnectionPool::takeWaiting(Clock::time_point now) {
    closeExpired(now);
    if (waiting.empty()) return std::nullopt;
    auto chosen = waiting.begin();
    if (waiting.size() > 1) {
        const auto whole = std::find_if(waiting.begin(), waiting.end(), isWhole);
        if (whole != waiting.end()) chosen = whole;
    }
    const auto taken = *chosen;
    waiting.erase(chosen);
    return taken;
}

void ConnectionPool::closeExpired(Clock::time_point now) {
    const auto expired = [&](const Waiting& w) { return now - w.accepted >= limits.requestDeadline; };
    for (const auto& w : waiting) {
        if (expired(w)) closeConnection(w.socket);
    }
    waiting.erase(std::remove_if(waiting.begin(), waiting.end(), expired), waiting.end());
}

bool ConnectionPool::isWhole(Waiting& waiting) {
    if (!waiting.whole) waiting.whole = headArrived(waiting.socket);
    return waiting.whole;
}

bool ConnectionPool::wholeRequestWaits() {
    return std::any_of(waiting.begin(), waiting.end(), isWhole);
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
        if (now - lastTended >= kTendInterval) {
            lastTended = now;
            closeExpired(now);
            if (!closing && idle.empty() && busy >= limits.maxServing && wholeRequestWaits()) {
                // The connection that has trickled its head the longest gives way.
                Connection* slowest = nullptr;
                for (auto& c : serving) {
                    if (!c.headReceived && !c.cancelled && now - c.accepted >= limits.headGrace &&
                        (slowest == nullptr || c.accepted < slowest->accepted)) {
                        slowest = &c;
                    }
                }
                if (slowest != nullptr) cancel(*slowest);
            }
        }
    }
    for (auto& worker : ended) worker.thread.join();
}

void ConnectionPool::close() {
    const std::lock_guard lock(mutex);
    closing = true;
    for (auto& c : serving) cancel(c);
    for (const auto& w : waiting) closeConnection(w.socket);
    waiting.clear();
    for (auto* worker : idle) worker->wake.notify_one();
}

void ConnectionPool::join() {
    for (auto& worker : workers) {
        if (worker.thread.joinable()) worker.thread.join();
    }
    const std::lock_guard lock(mutex);
    workers.clear();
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

}  // namespace tarvel::web_server
