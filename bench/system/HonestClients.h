#pragma once
// The honest users beside a flood, as the browser app is one: every 200 ms a "ping" and a GET of
// a small file of the app folder, each on a new connection of its own, and the same pair on one
// kept-alive connection, one after the other (a turn that finds the last one still running starts
// when it ends). A server that closes the kept-alive connection makes that client open a new one
// (counted). A request counts as served when its right reply came within 1 s of its sending.

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvel::bench {

struct HonestFigures {
    int freshSent = 0;    ///< requests on connections of their own
    int freshServed = 0;  ///< of them, answered rightly within 1 s
    int keptSent = 0;     ///< requests on the kept-alive connection
    int keptServed = 0;
    long keptConnects = 0;       ///< connections the kept-alive client opened (1: kept throughout)
    std::vector<double> millis;  ///< every right answer's time from its sending, sorted

    double percentile(double share) const;  ///< of millis; -1 when none
};

class HonestClients {
public:
    /// Starts at once on 127.0.0.1:`port`; `smallFile` ("/small.js") has `smallSize` bytes.
    HonestClients(int port, std::string smallFile, std::size_t smallSize);
    ~HonestClients();
    HonestClients(const HonestClients&) = delete;
    HonestClients& operator=(const HonestClients&) = delete;

    /// Stops sending and waits for the answers still due (each given 10 s).
    HonestFigures stop();

private:
    bool rightReply(bool isPing, int status, const std::string& body) const;
    void sendFresh();
    void keepAlive();

    int port;
    std::string smallFile;
    std::size_t smallSize;
    std::atomic<bool> running{true};
    std::vector<std::future<std::optional<double>>> fresh;
    std::mutex mutex;  ///< guards kept
    HonestFigures kept;
    std::thread scheduler;
    std::thread keeper;
    std::optional<HonestFigures> result;
};

}  // namespace tarvel::bench
