#pragma once
// JSON-RPC "ping" on connections that each carry one request, from client threads for a while.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Processes.h"
#include "e2e/RpcPost.h"

namespace tarvel::bench {

inline const std::string kPingBody = R"({"jsonrpc":"2.0","method":"ping","id":1})";
inline const std::string kPong = R"({"id":1,"jsonrpc":"2.0","result":{"value":"pong"}})";

/// One "ping"; whether the reply carried the pong.
inline bool ping(int port) {
    const auto outcome = test::postRpc(port, kPingBody, std::chrono::seconds(10));
    return outcome.kind == test::RpcOutcome::ANSWERED && outcome.body == kPong;
}

struct PingRate {
    double perSecond = 0;
    long failures = 0;
};

/// Pings from `threads` threads for `seconds`.
inline PingRate pingRate(int port, int threads, int seconds) {
    std::atomic<bool> running{true};
    std::atomic<long> answered{0};
    std::atomic<long> failed{0};
    std::vector<std::thread> clients;
    const auto start = Clock::now();
    for (int i = 0; i < threads; ++i) {
        clients.emplace_back([&] {
            while (running) (ping(port) ? answered : failed)++;
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    running = false;
    for (auto& client : clients) client.join();
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    return {static_cast<double>(answered) / elapsed.count(), failed};
}

}  // namespace tarvel::bench
