#pragma once
// One storm against one zefserver build: simulated HART instruments on pseudo-terminals behind
// its channels and, all at once for a set time, "reload" every 0.2-2 s (random, seeded), pings
// on new connections and on kept-alive ones, "send" and "wait" on the channels, requests cut off
// (a head or a body, then the connection closed) and slow uploads (a POST body trickled). Every
// request is counted by what became of it; a request is unanswered only when no complete HTTP
// reply came back.

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tarvel::bench {

/// How many of each client, and for how long.
struct StormShape {
    int seconds = 30;
    unsigned seed = 52;
    int newPingers = 4;    ///< each a ping on a connection of its own, 0-5 ms apart
    int keptPingers = 4;   ///< each on one kept-alive connection, 0-20 ms apart
    int channels = 16;     ///< a client each: "send" of command 0, then a "wait" of 0-1000 ms
    int cutters = 2;       ///< a head or a body cut off every 0-50 ms
    int uploaders = 2;     ///< a 4 KB "ping" body in pieces of 128 bytes, 30 ms apart
};

/// What became of the requests of one kind.
struct KindFigures {
    long sent = 0;        ///< requests written (whole or in part) on a connection that was open
    long right = 0;       ///< answered with the reply due
    long otherReply = 0;  ///< answered otherwise: an error, a refusal
    std::map<std::string, long> otherReplies;  ///< of them, by JSON-RPC error code or HTTP status ("HTTP 503")
    long closed = 0;      ///< closed or reset by the server with no complete reply
    long hung = 0;        ///< no complete reply within 10 s, the connection still open
    long refused = 0;     ///< connects that failed (refused), no request sent
    std::vector<double> millis;  ///< each right reply's time from the connect (or the send, kept alive)

    long unanswered() const { return closed + hung; }
    void add(const KindFigures& other);
};

enum Kind { NEW_CONNECTION, KEPT_ALIVE, CHANNEL, UPLOAD, RELOAD, KINDS };
inline const std::array<const char*, KINDS> kKindNames = {"pings on new connections", "pings kept alive",
                                                          "waits and sends", "slow uploads", "reload requests"};

/// The server's descriptors, threads and resident memory at one moment.
struct Resources {
    int descriptors = -1;
    int threads = -1;
    double residentMiB = -1;
};

struct StormFigures {
    int reloads = 0;  ///< passes started after the first
    std::array<KindFigures, KINDS> kinds;
    long idleClosed = 0;  ///< kept-alive connections the server had closed before their next request
    long cutHeads = 0;
    long cutBodies = 0;
    /// At the start (channels open, their connection threads gone: one left idle lasts 5 s),
    /// half way, at the end, and 6.5 s after it.
    std::array<Resources, 4> resources;
    double terminateMillis = -1;  ///< "terminate" to the end of the process; -1: not within 30 s
    int sanitizerReports = 0;     ///< of a sanitizer build, in the server's output
};

StormFigures storm(const std::filesystem::path& zefserver, const std::filesystem::path& folder, const StormShape& shape);

}  // namespace tarvel::bench
