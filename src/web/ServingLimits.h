#pragma once
// The limits of the web server's serving. Only tests change them, to shorten the times and
// narrow the bounds.

#include <chrono>
#include <cstddef>

namespace tarvel::web_server {

struct ServingLimits {
    /// Connections open at once; 0: as many as the process's descriptors allow (its soft limit
    /// raised as far as the system lets it), less those kept for its files and ports. A
    /// connection beyond the bound makes room: the connections that have come least far are
    /// closed first (ConnectionTable).
    std::size_t maxConnections = 0;
    /// Commands that may take long ("wait", "send", the channel and store methods) at work at
    /// once, their replies included; beyond them such a command is answered with a JSON-RPC
    /// error, while the short ones ("ping", "terminate", "reload") are always served.
    std::size_t maxLongCommands = 768;
    /// A connection's first request head must have arrived whole this long after the accept.
    std::chrono::milliseconds headDeadline{10000};
    /// A kept-alive connection's next request head must have arrived whole this long after the
    /// reply before it; otherwise the connection is closed.
    std::chrono::milliseconds idleDeadline{30000};
    /// A body or reply that moves no byte for this long is given up, and so is one that has
    /// moved fewer than `minRate` bytes a second of the time spent on it beyond this. A lead over
    /// that pace may be spent in one longer pause, up to `longestPause`: a client's rate limit
    /// (curl's) reads ahead, then waits.
    std::chrono::milliseconds stallLimit{10000};
    std::size_t minRate = 256;
    std::chrono::milliseconds longestPause{60000};
    /// After a reply that ends its connection while the client may still be sending, how long
    /// what it sends is still read and dropped, so that its arrival does not reset the reply.
    std::chrono::milliseconds linger{2000};
    /// Once the serving stops, how long a reply may still take.
    std::chrono::milliseconds stopGrace{500};
    /// Once the serving stops, how long a request that had begun to arrive (part of its head, a
    /// body still to come or waiting for room) still has to arrive whole; past it, it is answered
    /// 503. Counted from the stop. The next pass listens only once this one has ended, so at a
    /// reload this (and the grace of the reply that follows) bounds how long new connections wait
    /// in the listener's queue: a second is many round trips for a client that is sending, and
    /// short enough for one that waits to connect.
    std::chrono::milliseconds drainDeadline{1000};
    /// Bodies and replies of this size or more take a share of `memoryBudget` (RequestMemory):
    /// parsed requests take several times their length, and many at once add up.
    std::size_t largeTransfer = 4u << 10;
    std::size_t memoryBudget = 384u << 20;
    /// What every connection may hold of a request head: a browser's head with its cookies fits.
    /// A longer one waits for a share of `headBudget`, a budget of the heads' own, apart from the
    /// bodies' so that heads never keep a body waiting (nor bodies a head). With the bound on
    /// connections filled by heads, they hold no more than both together.
    std::size_t headRoom = 8u << 10;
    std::size_t headBudget = 64u << 20;
};

}  // namespace tarvel::web_server
