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
    /// Connections waiting for a thread; beyond them the one silent longest is closed, or, when
    /// every one has sent something, the newcomer is refused with 503.
    std::size_t maxWaiting = 2048;
    /// A request head must have arrived this long after a thread took its connection.
    std::chrono::milliseconds headDeadline{10000};
    /// A body or reply that moves no byte for this long is given up, and so is one that has
    /// moved fewer than `minRate` bytes a second of the time spent waiting for it beyond this.
    std::chrono::milliseconds stallLimit{10000};
    std::size_t minRate = 256;
    /// A transfer that has moved bytes ahead of the minimum rate may spend that lead in a
    /// longer pause, up to this long: a client's rate limit (curl's) reads ahead, then waits.
    std::chrono::milliseconds longestPause{60000};
    /// A connection that sends nothing for this long once a thread has taken it is closed.
    std::chrono::milliseconds firstByteWait{1000};
    /// How long a request may have been arriving before a waiting whole request may take its
    /// place (while the cap is reached); one that has sent nothing may give way at once.
    std::chrono::milliseconds arrivalGrace{1000};
    /// A thread that has had no connection for this long ends.
    std::chrono::milliseconds threadIdle{5000};
    /// How often the accepting thread tends the connections (and looks at the stop condition)
    /// while none arrives.
    std::chrono::milliseconds tendInterval{100};
    /// Once the serving stops, how long a reply may still take.
    std::chrono::milliseconds stopGrace{500};
    /// Bodies and replies of this size or more are admitted against `memoryBudget`.
    std::size_t largeTransfer = 1u << 20;
    /// What the large requests in progress may take as a whole (see RequestMemory).
    std::size_t memoryBudget = 384u << 20;
    /// How long a large body may wait for room before it is refused with 503: long enough for
    /// 16 of the largest bodies sent at once to be worked on one after another.
    std::chrono::milliseconds memoryWait{120000};
};

}  // namespace tarvel::web_server
