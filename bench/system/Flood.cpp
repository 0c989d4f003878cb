#include "Flood.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace tarvel::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Rates and trickles are kept to within this; a connection the server does not read is looked
// at again after it.
constexpr std::chrono::milliseconds kTick{50};

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

void raiseOpenFiles() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

FloodKind sendOnce(std::string message, bool reopen) {
    FloodKind kind;
    kind.message = std::make_shared<const std::string>(std::move(message));
    kind.reopen = reopen;
    return kind;
}

struct Flood::Connection {
    int fd = -1;
    bool connecting = false;
    bool blocked = false;   ///< the last send found the socket full
    bool answered = false;  ///< its first reply's status is counted
    bool done = false;      ///< closed for good
    Clock::time_point since;
    std::size_t sent = 0;
    std::string replyStart;
};

Flood::Flood(int port, int count, FloodKind kind) : port(port), kind(std::move(kind)) {
    raiseOpenFiles();
    connections.resize(static_cast<std::size_t>(count));
    for (auto& c : connections) open(c);
    tender = std::thread([this] { tend(); });
}

Flood::~Flood() {
    stopping = true;
    tender.join();
    for (auto& c : connections) {
        if (c.fd >= 0) ::close(c.fd);
    }
}

int Flood::size() const { return static_cast<int>(connections.size()); }

std::map<int, int> Flood::replies() const {
    const std::lock_guard lock(mutex);
    return statuses;
}

bool Flood::allAnsweredOrClosed() const {
    const std::lock_guard lock(mutex);
    return settled == static_cast<int>(connections.size());
}

void Flood::open(Connection& c) {
    c = Connection{};
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (c.fd < 0) {
        ++failed;
        return;
    }
    const auto address = loopback(port);
    if (::connect(c.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        c.since = Clock::now();
    } else if (errno == EINPROGRESS) {
        c.connecting = true;
    } else {
        ::close(c.fd);
        c.fd = -1;
        ++failed;
    }
}

void Flood::close(Connection& c, bool byServer) {
    ::close(c.fd);
    c.fd = -1;
    if (byServer) ++closed;
    if (kind.reopen) {
        open(c);
        return;
    }
    c.done = true;
    if (!c.answered) {
        const std::lock_guard lock(mutex);
        ++settled;
    }
}

void Flood::tend() {
    const auto& message = *kind.message;
    const auto atOnce = std::min(kind.atOnce, message.size());
    const auto allowed = [&](const Connection& c, Clock::time_point now) {
        const double elapsed = std::chrono::duration<double>(now - c.since).count();
        std::size_t bytes = message.size();
        if (kind.bytesPerSecond > 0) bytes = std::min(message.size(), atOnce + static_cast<std::size_t>(kind.bytesPerSecond * elapsed));
        if (!kind.trickle.empty() && bytes == message.size()) {
            bytes += kind.trickle.size() * static_cast<std::size_t>(elapsed * 1000 / static_cast<double>(kind.interval.count()));
        }
        return bytes;
    };
    // Sends what the connection may send by now; false when the server has closed it.
    const auto sendDue = [&](Connection& c, Clock::time_point now) {
        const auto until = allowed(c, now);
        while (c.sent < until) {
            const char* data;
            std::size_t length;
            if (c.sent < message.size()) {
                data = message.data() + c.sent;
                length = std::min(until, message.size()) - c.sent;
            } else {
                const auto offset = (c.sent - message.size()) % kind.trickle.size();
                data = kind.trickle.data() + offset;
                length = std::min(until - c.sent, kind.trickle.size() - offset);
            }
            const auto n = ::send(c.fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                c.sent += static_cast<std::size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                c.blocked = true;
                return true;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return false;
            }
        }
        return true;
    };
    // Reads what has come; false once the server has closed.
    const auto readArrived = [&](Connection& c) {
        char piece[65536];
        for (;;) {
            const auto n = ::recv(c.fd, piece, sizeof piece, MSG_DONTWAIT);
            if (n > 0) {
                if (c.replyStart.size() < 12) c.replyStart.append(piece, std::min<std::size_t>(static_cast<std::size_t>(n), 12 - c.replyStart.size()));
                if (!c.answered && c.replyStart.size() == 12) {
                    c.answered = true;
                    const std::lock_guard lock(mutex);
                    ++statuses[std::atoi(c.replyStart.c_str() + 9)];
                    ++settled;
                }
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    };

    std::vector<pollfd> waiting;
    std::vector<std::size_t> which;
    for (;;) {
        if (stopping) return;
        const auto now = Clock::now();
        waiting.clear();
        which.clear();
        for (std::size_t i = 0; i < connections.size(); ++i) {
            auto& c = connections[i];
            if (c.done) continue;
            if (c.fd < 0) {
                if (kind.reopen) open(c);
                if (c.fd < 0) continue;
            }
            if (!c.connecting && !c.blocked && !sendDue(c, now)) {
                close(c, true);
                continue;
            }
            short events = POLLRDHUP;
            if (c.connecting || c.blocked) events |= POLLOUT;
            if (kind.readReplies) events |= POLLIN;
            waiting.push_back({c.fd, events, 0});
            which.push_back(i);
        }
        if (::poll(waiting.data(), waiting.size(), static_cast<int>(kTick.count())) <= 0) continue;
        const auto then = Clock::now();
        for (std::size_t k = 0; k < waiting.size(); ++k) {
            auto& c = connections[which[k]];
            const auto revents = waiting[k].revents;
            if (revents == 0) continue;
            if (c.connecting) {
                int error = 0;
                socklen_t size = sizeof error;
                ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &size);
                if (error != 0) {
                    ++failed;
                    close(c, false);
                    continue;
                }
                if ((revents & POLLOUT) == 0) continue;
                c.connecting = false;
                c.since = then;
                continue;
            }
            if ((revents & POLLOUT) != 0) c.blocked = false;
            if (kind.readReplies && (revents & POLLIN) != 0) {
                if (!readArrived(c)) {
                    close(c, !c.answered);  // a close after the reply is no closing of a held connection
                    continue;
                }
                // Answered: sent anew, whether or not the server would keep the connection.
                if (c.answered && kind.reopen) {
                    close(c, false);
                    continue;
                }
            }
            if ((revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) close(c, true);
        }
    }
}

ConnectChurn::ConnectChurn(int port, int threads) : start(Clock::now()) {
    raiseOpenFiles();
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([this, port] {
            const auto address = loopback(port);
            while (running) {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (fd < 0) continue;
                if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) ++connects;
                ::close(fd);
            }
        });
    }
}

ConnectChurn::~ConnectChurn() {
    running = false;
    for (auto& worker : workers) worker.join();
}

double ConnectChurn::rate() const {
    return static_cast<double>(connects) / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace tarvel::bench
