/*
 * Serves as the HTTP library's stream over one accepted connection. read fills a buffer from the
 * non-blocking socket, scans the head byte by byte up to its blank line, and reports later bytes
 * as body; write sends the reply. Every wait goes through waitFor, which wakes at least every
 * kCancelLook to check the connection's cancel, yield and stop flags. The head must arrive by a
 * deadline fixed at accept; body and reply waits end where their pace's allowance does.
 */
#include "web/RequestStream.h"

#include <algorithm>
#include <cstring>

namespace tarvel::web_server {
namespace {

using Clock = RequestStream::Clock;

// Rounded up, so 0.3 ms left gives a 1 ms wait rather than an expiry.
std::chrono::milliseconds left(Clock::time_point until) {
    return std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
}

}  // namespace

// headBy counts from the accept time, so the whole head must arrive within headDeadline however it
// is split.
RequestStream::RequestStream(ConnectionPool::Connection& connection, const ServingLimits& limits)
    : connection(connection), limits(limits), headBy(connection.accepted + limits.headDeadline) {}

// Buffered bytes count as a request. Otherwise the result is true only when a receive up to headBy
// brought at least one byte.
bool RequestStream::waitForRequest() { return offset < filled || fill(headBy) > 0; }

// The library asks these of its own streams and of content providers: a look without waiting.
bool RequestStream::is_readable() const {
    return offset < filled ||
           (!expired && !connection.cancelled && platform::waitToReceive(connection.socket, {}) == platform::SocketWait::Ready);
}

bool RequestStream::is_writable() const {
    return !expired && platform::waitToSend(connection.socket, {}) == platform::SocketWait::Ready;
}

ssize_t RequestStream::read(char* ptr, size_t size) {
    // Once the head is done and the body yields, yielded stays set and every later read fails.
    if (headDone && connection.body.yield) yielded = true;
    if (yielded) return -1;
    // With cancel set, bytes already buffered are still handed out; only an empty buffer ends the
    // read.
    if (expired || (offset == filled && connection.cancelled)) {
        expired = true;
        return -1;
    }
    replying = false;  // an interim "100 Continue" starts no reply
    if (offset == filled) {
        const auto got = fill();
        if (got <= 0) return got;
    }
    auto count = std::min(size, filled - offset);
    if (!headDone) {
        // Until the head ends, reads stop at kMaxHeadBytes: a read near the limit is cut to what
        // remains, and a read at the limit fails.
        if (headBytes >= kMaxHeadBytes) return -1;
        count = std::min(count, kMaxHeadBytes - headBytes);
    }
    std::memcpy(ptr, buffer.data() + offset, count);
    offset += count;
    if (headDone) {
        connection.body.advance(count);
    } else {
        consumed(ptr, count);
    }
    return static_cast<ssize_t>(count);
}

// receiveSome gives a byte count, 0 at end of stream, or a negative value. Any negative value
// other than kSocketFailed leads to a wait and another try.
ssize_t RequestStream::fill(std::optional<Clock::time_point> until) {
    for (;;) {
        const auto got = platform::receiveSome(connection.socket, buffer.data(), buffer.size());
        if (got == 0 && connection.cancelled) {  // the receiving was ended here, not by the client
            expired = true;
            return -1;
        }
        if (got >= 0) {
            offset = 0;
            filled = static_cast<std::size_t>(got);
            received += filled;
            connection.received += filled;
            if (filled > 0) connection.lastByte = Clock::now().time_since_epoch().count();
            if (headDone) body.bytes += filled;
            return got;
        }
        if (got == platform::kSocketFailed || !waitFor(true, until)) return -1;
    }
}

// Example: stallLimit 10 s, minRate 1000 bytes/s, 5000 bytes moved and 3 s waited give 10 + 5 - 3
// = 12 s, capped by the larger of stallLimit and longestPause. Once waits outrun what was earned,
// the result is zero or less, and the next wait expires at once.
Clock::duration RequestStream::allowance(const Pace& pace) const {
    const Clock::duration stall = limits.stallLimit;
    if (limits.minRate == 0) return stall;
    // Every byte moved earns the time the minimum rate allows it, beyond a first stall limit; a
    // lead earned so may go in one pause, up to the longest.
    const auto earned = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(pace.bytes) / static_cast<double>(limits.minRate)));
    const Clock::duration longest = std::max(limits.stallLimit, limits.longestPause);
    return std::min(longest, stall + earned - pace.waited);
}

bool RequestStream::waitFor(bool receiving, std::optional<Clock::time_point> until) {
    const auto start = Clock::now();
    // The head has no pace: its waits end at headBy and are not accounted.
    Pace* pace = receiving ? (headDone ? &body : nullptr) : &reply;
    auto end = until ? *until : receiving && !headDone ? headBy : start + allowance(*pace);
    // Waited time is added only when a wait ends by the socket or by expiry, not on cancel or
    // yield.
    const auto account = [&] {
        if (pace != nullptr) pace->waited += Clock::now() - start;
    };
    for (;;) {
        if (receiving && connection.cancelled) {
            expired = true;  // a request cut short gets no reply
            return false;
        }
        if (receiving && connection.body.yield) {
            yielded = true;
            return false;
        }
        if (!receiving && connection.reply.yield) {
            expired = true;
            return false;
        }
        if (!receiving && connection.stopping) {
            // From the stop, not from the reply's start: work still in progress when the serving
            // stopped has used the time already.
            if (!cutBy) cutBy = connection.stoppedAt + limits.stopGrace;
            end = std::min(end, *cutBy);
        }
        const auto wait = left(end);
        if (wait.count() <= 0) {
            account();
            expired = true;
            return false;
        }
        // No sleep lasts longer than kCancelLook, so a flag set meanwhile is seen within that
        // time.
        const auto slice = std::min(wait, kCancelLook);
        const auto ready = receiving ? platform::waitToReceive(connection.socket, slice)
                                     : platform::waitToSend(connection.socket, slice);
        if (ready != platform::SocketWait::TimedOut) {
            account();
            // An error or a closed socket ends the wait with false, without marking the stream
            // expired.
            return ready == platform::SocketWait::Ready;
        }
    }
}

// line keeps the request's first line without its CR. lastBytes slides over the latest bytes, and
// the head ends where they read CR LF CR LF; a bare LF LF does not end it.
void RequestStream::consumed(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size && !headDone; ++i) {
        const char c = data[i];
        ++headBytes;
        if (!lineDone) {
            if (c == '\n') {
                lineDone = true;
                if (!line.empty() && line.back() == '\r') line.pop_back();
            } else {
                line += c;
            }
        }
        std::memmove(lastBytes, lastBytes + 1, sizeof lastBytes - 1);
        lastBytes[sizeof lastBytes - 1] = c;
        if (std::memcmp(lastBytes, "\r\n\r\n", sizeof lastBytes) == 0) {
            // When the terminator ends at index i, the size - i - 1 bytes after it count as body:
            // in a 10-byte piece whose head ends at index 6, that leaves 3.
            headDone = true;
            connection.headAt = Clock::now().time_since_epoch().count();
            connection.headBytes = headBytes;
            // What followed the head in this piece is body.
            connection.body.advance(size - i - 1);
        }
    }
}

ssize_t RequestStream::write(const char* ptr, size_t size) {
    // A cancelled connection still gets its reply when connection.whole is set.
    if (expired || (connection.cancelled && !connection.whole)) {
        expired = true;
        return -1;
    }
    // The first write of a reply starts a fresh pace, so its allowance begins at the stall limit.
    if (!replying) {
        replying = true;
        reply = Pace{};
    }
    for (;;) {
        const auto count = platform::sendSome(connection.socket, ptr, size);
        if (count >= 0) {
            sent += static_cast<std::size_t>(count);
            reply.bytes += static_cast<std::size_t>(count);
            connection.reply.advance(static_cast<std::size_t>(count));
            if (count > 0) connection.replied = true;
            return count;
        }
        if (count == platform::kSocketFailed || !waitFor(false, std::nullopt)) return -1;
    }
}

// A failure is ignored, which leaves ip and port as the caller passed them.
void RequestStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    (void)platform::peerAddress(connection.socket, ip, port);
}

void RequestStream::get_local_ip_and_port(std::string& ip, int& port) const {
    (void)platform::localAddress(connection.socket, ip, port);
}

socket_t RequestStream::socket() const { return static_cast<socket_t>(connection.socket); }

}  // namespace tarvel::web_server
