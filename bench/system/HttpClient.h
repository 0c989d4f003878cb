#pragma once
// An HTTP/1.1 client over a plain socket for the benchmarks' honest users: a reply is read by its
// Content-Length (not until the server closes), so the same code times a server that closes after
// each reply and one that keeps the connection open, and a kept-alive client sees which it was.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

namespace tarvel::bench {

inline const std::string kPingBody = R"({"jsonrpc":"2.0","method":"ping","id":1})";
/// What zefserver answers a ping with, byte for byte (and the bare server and nginx too).
inline const std::string kPong = R"({"id":1,"jsonrpc":"2.0","result":{"value":"pong"}})";

struct HttpReply {
    int status = 0;
    std::string body;
    bool keepsOpen = false;  ///< the server leaves the connection open for the next request
};

/// A request line and head for 127.0.0.1:`port`; `close` asks the server to close after replying.
inline std::string httpRequest(int port, const std::string& method, const std::string& target, const std::string& body,
                               bool close) {
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (method == "POST") text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    if (close) text += "Connection: close\r\n";
    return text + "\r\n" + body;
}

inline std::string rpcRequest(int port, const std::string& body, bool close) {
    return httpRequest(port, "POST", "/rpc", body, close);
}

class HttpConnection {
public:
    using Clock = std::chrono::steady_clock;

    /// Connects to 127.0.0.1:`port`; see connected(). A send that the server does not take in
    /// within `sendTimeout` fails.
    explicit HttpConnection(int port, std::chrono::milliseconds sendTimeout = std::chrono::seconds(10)) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval limit{static_cast<time_t>(sendTimeout.count() / 1000), static_cast<suseconds_t>(sendTimeout.count() % 1000 * 1000)};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~HttpConnection() {
        if (fd >= 0) ::close(fd);
    }
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    bool connected() const { return fd >= 0; }

    /// False when not all of it was taken (closed, reset, or the send timeout).
    bool send(const std::string& bytes) {
        std::size_t sent = 0;
        while (fd >= 0 && sent < bytes.size()) {
            const auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return fd >= 0;
    }

    /// The next whole reply; nothing when the connection ends or `deadline` passes first. A reply
    /// without Content-Length lasts until the server closes.
    std::optional<HttpReply> receive(Clock::time_point deadline) {
        std::size_t headEnd;
        while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!fill(deadline)) return std::nullopt;
        }
        const auto head = lowered(buffer.substr(0, headEnd + 2));
        if (head.compare(0, 5, "http/") != 0 || head.size() < 12) return std::nullopt;
        HttpReply reply;
        reply.status = std::atoi(head.c_str() + 9);
        const bool http10 = head.compare(0, 8, "http/1.0") == 0;
        const auto connection = field(head, "connection");
        reply.keepsOpen = http10 ? connection.find("keep-alive") != std::string::npos : connection.find("close") == std::string::npos;
        const auto length = field(head, "content-length");
        buffer.erase(0, headEnd + 4);
        if (length.empty()) {
            while (fill(deadline)) {
            }
            if (!ended) return std::nullopt;
            reply.body.swap(buffer);
            reply.keepsOpen = false;
            return reply;
        }
        const auto size = std::strtoull(length.c_str(), nullptr, 10);
        while (buffer.size() < size) {
            if (!fill(deadline)) return std::nullopt;
        }
        reply.body = buffer.substr(0, size);
        buffer.erase(0, size);
        return reply;
    }

    /// Whether bytes of a reply (or the end) have come and wait to be received.
    bool replyWaiting() {
        if (!buffer.empty() || ended) return true;
        pollfd state{fd, POLLIN, 0};
        return ::poll(&state, 1, 0) > 0;
    }

    /// Whether the server has closed (or reset) the connection; reads nothing.
    bool closedByServer() {
        if (ended) return true;
        pollfd state{fd, POLLIN | POLLRDHUP, 0};
        if (::poll(&state, 1, 0) > 0 && (state.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return true;
        return false;
    }

    /// The connection ended in a reset rather than the server's close.
    bool wasReset() const { return reset; }

private:
    static std::string lowered(std::string text) {
        for (auto& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return text;
    }

    /// The value of a header line of `head` (lowered), or "".
    static std::string field(const std::string& head, const std::string& name) {
        const auto at = head.find("\r\n" + name + ":");
        if (at == std::string::npos) return "";
        const auto start = head.find_first_not_of(" \t", at + name.size() + 3);
        const auto end = head.find("\r\n", at + 2);
        return start == std::string::npos || start > end ? "" : head.substr(start, end - start);
    }

    bool fill(Clock::time_point deadline) {
        for (;;) {
            if (fd < 0 || ended) return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd waiting{fd, POLLIN, 0};
            const int ready = ::poll(&waiting, 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
            char piece[65536];
            const auto n = ::recv(fd, piece, sizeof piece, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ended = true;
                reset = n < 0;
                return false;
            }
            buffer.append(piece, static_cast<std::size_t>(n));
            return true;
        }
    }

    int fd = -1;
    std::string buffer;
    bool ended = false;
    bool reset = false;
};

/// `request` on a connection of its own; the reply, or nothing within `timeout`.
inline std::optional<HttpReply> exchange(int port, const std::string& request, std::chrono::milliseconds timeout) {
    const auto deadline = HttpConnection::Clock::now() + timeout;
    HttpConnection connection(port, timeout);
    if (!connection.connected() || !connection.send(request)) return std::nullopt;
    return connection.receive(deadline);
}

}  // namespace tarvel::bench
