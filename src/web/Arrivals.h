#pragma once
// How far a connection's request has come while it is still arriving, and which of two such
// connections gives way first when room is needed: the least progress for the longest goes
// first. In that order:
// - one that has sent nothing, beyond a first moment (`newcomerGrace`), oldest first;
// - one whose head is in part (or a newcomer that has sent nothing yet), longest without a byte
//   first;
// - one whose body is arriving below the minimum rate, longest without a byte first;
// - one whose body keeps the minimum rate, the slowest first.
// A request that has arrived whole never gives way to make room.
//
// Waiting connections are looked at without taking their bytes (a peek); served ones are
// counted by their serving. Only the accepting thread refreshes a waiting connection.

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "platform/ConnectionSocket.h"
#include "web/ServingLimits.h"
#include "web/WholeRequest.h"

namespace tarvel::web_server {

using ArrivalClock = std::chrono::steady_clock;

struct Progress {
    ArrivalClock::time_point accepted;
    ArrivalClock::time_point lastByte;  ///< when bytes last came; `accepted` before any
    std::size_t bytes = 0;
    std::size_t headBytes = 0;  ///< the head's length once it is whole, else 0
    ArrivalClock::time_point headAt;
    bool whole = false;
};

enum class ArrivalStage { silent, head, body, whole };

struct Standing {
    ArrivalStage stage = ArrivalStage::silent;
    bool keepsPace = true;  ///< of a body
    double pace = 0;        ///< of a body, bytes a second since its head
    ArrivalClock::time_point lastByte;
    ArrivalClock::time_point accepted;
};

Standing standingOf(const Progress& progress, ArrivalClock::time_point now, const ServingLimits& limits);

/// Whether `a` gives way before `b`.
bool givesWayBefore(const Standing& a, const Standing& b);

/// A connection waiting for a thread, as far as a peek tells.
struct WaitingConnection {
    platform::SocketId socket{};
    Progress progress;
    std::optional<std::size_t> bodyLength;  ///< once the head is whole: what it announces
    ArrivalClock::time_point lastPeek{};

    /// Looks at what has arrived since; false when the client has closed or the socket failed.
    /// `scratch` is room for a peek at the head.
    bool refresh(ArrivalClock::time_point now, std::vector<char>& scratch);
    /// Whether its head has not arrived whole within the deadline.
    bool headOverdue(ArrivalClock::time_point now, const ServingLimits& limits) const {
        return progress.headBytes == 0 && !progress.whole && now - progress.accepted >= limits.headDeadline;
    }
};

}  // namespace tarvel::web_server
