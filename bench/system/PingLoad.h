#pragma once
// Requests a second from client threads for a while: each request on a connection of its own
// (asking the server to close it), or each thread's requests on one kept-alive connection,
// opened anew whenever the server closes it.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HttpClient.h"

namespace tarvel::bench {

/// One "ping" on a connection of its own; whether the reply carried the pong.
inline bool ping(int port) {
    const auto reply = exchange(port, rpcRequest(port, kPingBody, true), std::chrono::seconds(10));
    return reply && reply->status == 200 && reply->body == kPong;
}

struct RequestRate {
    double perSecond = 0;
    long failures = 0;
    long connects = 0;  ///< connections opened
};

/// `request(close)` from `threads` threads for `seconds`, each reply checked by `right`.
inline RequestRate requestRate(int port, int threads, int seconds, bool keepAlive,
                               const std::function<std::string(bool close)>& request,
                               const std::function<bool(const HttpReply&)>& right) {
    std::atomic<bool> running{true};
    std::atomic<long> answered{0};
    std::atomic<long> failed{0};
    std::atomic<long> connects{0};
    const auto closing = request(true);
    const auto keeping = request(false);
    std::vector<std::thread> clients;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < threads; ++i) {
        clients.emplace_back([&] {
            std::unique_ptr<HttpConnection> connection;
            while (running) {
                std::optional<HttpReply> reply;
                if (keepAlive) {
                    if (connection == nullptr) {
                        connection = std::make_unique<HttpConnection>(port);
                        ++connects;
                    }
                    if (connection->send(keeping)) reply = connection->receive(std::chrono::steady_clock::now() + std::chrono::seconds(10));
                    if (!reply || !reply->keepsOpen) connection.reset();
                } else {
                    ++connects;
                    reply = exchange(port, closing, std::chrono::seconds(10));
                }
                (reply && right(*reply) ? answered : failed)++;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    running = false;
    for (auto& client : clients) client.join();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return {static_cast<double>(answered) / elapsed.count(), failed, connects};
}

/// Pings from `threads` threads for `seconds`.
inline RequestRate pingRate(int port, int threads, int seconds, bool keepAlive = false) {
    return requestRate(
        port, threads, seconds, keepAlive, [port](bool close) { return rpcRequest(port, kPingBody, close); },
        [](const HttpReply& reply) { return reply.status == 200 && reply.body == kPong; });
}

}  // namespace tarvel::bench
