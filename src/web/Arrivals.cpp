#include "web/Arrivals.h"

#include <algorithm>
#include <string_view>

#include "web/RequestStream.h"

namespace tarvel::web_server {
namespace {

// A head longer than this is looked at again at most once a second: peeking at it copies it
// whole, and a client could make every look cost that much.
constexpr std::size_t kQuickLook = 8u << 10;
constexpr std::chrono::seconds kLongHeadLooks{1};

}  // namespace

Standing standingOf(const Progress& progress, ArrivalClock::time_point now, const ServingLimits& limits) {
    Standing standing;
    standing.lastByte = progress.lastByte;
    standing.accepted = progress.accepted;
    if (progress.whole) {
        standing.stage = ArrivalStage::whole;
    } else if (progress.bytes == 0) {
        standing.stage = now - progress.accepted >= limits.newcomerGrace ? ArrivalStage::silent : ArrivalStage::head;
    } else if (progress.headBytes == 0) {
        standing.stage = ArrivalStage::head;
    } else {
        standing.stage = ArrivalStage::body;
        const double seconds = std::max(std::chrono::duration<double>(now - progress.headAt).count(), 0.001);
        const auto bodyBytes = static_cast<double>(progress.bytes - std::min(progress.bytes, progress.headBytes));
        standing.pace = bodyBytes / seconds;
        // A first second to get going, as a stall limit does.
        standing.keepsPace = bodyBytes >= static_cast<double>(limits.minRate) * (seconds - 1.0);
    }
    return standing;
}

bool givesWayBefore(const Standing& a, const Standing& b) {
    if (a.stage != b.stage) return a.stage < b.stage;
    if (a.stage == ArrivalStage::body) {
        if (a.keepsPace != b.keepsPace) return !a.keepsPace;
        if (a.keepsPace && a.pace != b.pace) return a.pace < b.pace;
    }
    if (a.lastByte != b.lastByte) return a.lastByte < b.lastByte;
    return a.accepted < b.accepted;
}

bool WaitingConnection::refresh(ArrivalClock::time_point now, std::vector<char>& scratch) {
    const auto available = platform::bytesToReceive(socket);
    if (available < 0) return false;
    if (available == 0) {
        char byte;
        // Nothing to read, but a closed peer reads as the end of the stream. Bytes that came
        // since the count are counted at the next look: the client is there.
        const auto peeked = platform::peekSome(socket, &byte, 1);
        return peeked > 0 || peeked == platform::kWouldBlock;
    }
    const auto count = static_cast<std::size_t>(available);
    if (count == progress.bytes) return true;
    progress.bytes = count;
    progress.lastByte = now;
    if (progress.headBytes == 0 && (count <= kQuickLook || now - lastPeek >= kLongHeadLooks)) {
        lastPeek = now;
        scratch.resize(std::min(count, RequestStream::kMaxHeadBytes));
        const auto peeked = platform::peekSome(socket, scratch.data(), scratch.size());
        if (peeked <= 0) return peeked == platform::kWouldBlock;
        const auto head = readHead(std::string_view(scratch.data(), static_cast<std::size_t>(peeked)));
        if (head.complete) {
            progress.headBytes = head.length;
            progress.headAt = now;
            bodyLength = head.bodyLength;
        } else if (static_cast<std::size_t>(peeked) >= RequestStream::kMaxHeadBytes) {
            // Too long to be a head: the serving refuses it at once, as a whole request.
            progress.whole = true;
            return true;
        }
    }
    if (progress.headBytes != 0 && bodyLength) {
        progress.whole = progress.bytes - std::min(progress.bytes, progress.headBytes) >= *bodyLength;
    }
    return true;
}

}  // namespace tarvel::web_server
