#pragma once
// Clients that hold a server's connections the ways a hostile program or a stalled network does,
// or that load it with uploads at a pace: each connection sends its message (the first bytes at
// once, the rest at a rate or at once), then, if asked, a unit every interval for ever; it never
// reads what the server sends unless asked to, and, when asked to, opens anew whenever the server
// closes it. One thread tends all of them, without blocking on any.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvel::bench {

/// Lets this process hold as many connections as its hard limit allows.
void raiseOpenFiles();

struct FloodKind {
    std::shared_ptr<const std::string> message = std::make_shared<const std::string>();
    /// The first bytes of the message, sent as fast as the server takes them.
    std::size_t atOnce = std::string::npos;
    /// The rest of the message at this many bytes a second from the connect on; 0: at once.
    double bytesPerSecond = 0;
    /// After the message, this unit every `interval` (counted from the connect on), for ever.
    std::string trickle;
    std::chrono::milliseconds interval{1000};
    bool reopen = true;       ///< a connection the server closes is opened anew
    /// What the server sends is read and each reply's status counted; with `reopen`, a
    /// connection is opened anew once answered.
    bool readReplies = false;
};

/// `message` with nothing more to it.
FloodKind sendOnce(std::string message, bool reopen = true);

class Flood {
public:
    /// Starts `count` connections to 127.0.0.1:`port`, all at once (non-blocking connects).
    Flood(int port, int count, FloodKind kind);
    ~Flood();
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

    int size() const;
    /// Connections the server closed or reset so far without answering them (each reopened when
    /// the kind says so).
    long closedByServer() const { return closed; }
    /// Connections that could not be opened (refused, or out of descriptors) so far.
    long failedOpens() const { return failed; }
    /// With readReplies: the status of each connection's first reply, counted by status.
    std::map<int, int> replies() const;
    /// Whether every connection has had its first reply (counted with readReplies) or been
    /// closed for good (without reopen).
    bool allAnsweredOrClosed() const;

private:
    struct Connection;
    void tend();
    void open(Connection& c);
    void close(Connection& c, bool byServer);

    int port;
    FloodKind kind;
    std::vector<Connection> connections;
    std::atomic<long> closed{0};
    std::atomic<long> failed{0};
    mutable std::mutex mutex;  ///< guards statuses and settled
    std::map<int, int> statuses;
    int settled = 0;  ///< connections answered or closed for good
    std::atomic<bool> stopping{false};
    std::thread tender;
};

/// Connections opened and closed again at once, as fast as `threads` threads can, until
/// destroyed; the rate they reached.
class ConnectChurn {
public:
    ConnectChurn(int port, int threads);
    ~ConnectChurn();
    ConnectChurn(const ConnectChurn&) = delete;
    ConnectChurn& operator=(const ConnectChurn&) = delete;

    /// Connects a second since the start.
    double rate() const;

private:
    std::atomic<bool> running{true};
    std::atomic<long> connects{0};
    std::chrono::steady_clock::time_point start;
    std::vector<std::thread> workers;
};

}  // namespace tarvel::bench
