#pragma once
// The limits of the web server's serving. Only tests change them, to shorten the times.

#include <chrono>
#include <cstddef>

namespace tarvel::web_server {

struct ServingLimits {
    /// Connections whose request is still arriving (head or body) served at once.
    std::size_t maxServing = 128;
    /// Connection threads in all, those of requests at work or being answered included; beyond
    /// them a new connection is refused with 503 at once.
    std::size_t maxThreads = 1024;
    /// Of those, the threads that commands which may take long ("wait", "send", the channel and
    /// store methods) may hold at once, with their replies; beyond them such a command is
    /// answered with a JSON-RPC error. The threads left over (beside `maxServing`) stay for the
    /// short commands ("ping", "terminate", "reload") and the replies of files.
    std::size_t maxLongCommands = 768;
    /// Connections waiting for a thread; beyond them the one that has made the least progress
    /// for the longest makes room, or, when every one has its request whole, the newcomer is
    /// refused with 503.
    std::size_t maxWaiting = 2048;
    /// A request head must have arrived whole this long after the connection was accepted,
    /// wherever the connection waits.
    std::chrono::milliseconds headDeadline{10000};
    /// How long a new connection that has sent nothing yet counts as sending: it is not taken for
    /// silent, the first to make room, before then.
    std::chrono::milliseconds newcomerGrace{1000};
    /// A body or reply that moves no byte for this long is given up, and so is one that has
    /// moved fewer than `minRate` bytes a second of the time spent waiting for it beyond this.
    std::chrono::milliseconds stallLimit{10000};
    std::size_t minRate = 256;
    /// A transfer that has moved bytes ahead of the minimum rate may spend that lead in a
    /// longer pause, up to this long: a client's rate limit (curl's) reads ahead, then waits.
    std::chrono::milliseconds longestPause{60000};
    /// How long a served connection whose request is still arriving is left to it before a
    /// waiting request that has made more progress may take its place.
    std::chrono::milliseconds arrivalGrace{500};
    /// A connection closed with a reply while its client may still be sending is read from
    /// this long at most, so that the close does not reset it before the reply is read.
    std::chrono::milliseconds lingerTime{2000};
    /// Connections closing so at once; beyond them a connection is closed at once.
    std::size_t maxLingering = 1024;
    /// A thread that has had no connection for this long ends.
    std::chrono::milliseconds threadIdle{5000};
    /// How often the accepting thread tends the connections (and looks at the stop condition)
    /// while none arrives.
    std::chrono::milliseconds tendInterval{100};
    /// Once the serving stops, how long a reply may still take.
    std::chrono::milliseconds stopGrace{500};
    /// Bodies and replies of this size or more are admitted against `memoryBudget`: parsed
    /// requests take several times their length, and many at once add up.
    std::size_t largeTransfer = 4u << 10;
    /// What the large requests in progress may take as a whole (see RequestMemory).
    std::size_t memoryBudget = 384u << 20;
    /// How long a large body may wait for room before it is refused with 503: long enough for
    /// 16 of the largest bodies sent at once to be worked on one after another.
    std::chrono::milliseconds memoryWait{120000};
    /// After waiting this long for room, a request has the slowest transfer that holds room
    /// give way, when that one would take longer than `slowTransfer` to finish at its pace (a
    /// reply, which does not wait, has it give way at once and is refused).
    std::chrono::milliseconds memoryYield{1000};
    std::chrono::milliseconds slowTransfer{60000};
};

}  // namespace tarvel::web_server
