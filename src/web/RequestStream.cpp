#include "web/RequestStream.h"

#include <algorithm>
#include <cstring>

namespace tarvel::web_server {
namespace {

using Clock = RequestStream::Clock;

std::chrono::milliseconds left(Clock::time_point until) {
    return std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
}

}  // namespace

RequestStream::RequestStream(platform::SocketId socket, Clock::time_point receiveBy, Clock::duration sendWithin,
                             std::atomic<bool>& headReceived, const std::atomic<bool>& cancelled)
    : handle(socket), receiveBy(receiveBy), sendWithin(sendWithin), headReceived(headReceived), cancelled(cancelled) {}

bool RequestStream::waitForRequest(Clock::duration timeout) {
    return offset < filled || fill(std::min(receiveBy, Clock::now() + timeout)) > 0;
}

// The library asks these of its own streams and of content providers, which the endpoints do
// not use: a look without waiting.
bool RequestStream::is_readable() const {
    return offset < filled ||
           (!expired && !cancelled && platform::waitToReceive(handle, {}) == platform::SocketWait::Ready);
}

bool RequestStream::is_writable() const {
    return !expired && platform::waitToSend(handle, {}) == platform::SocketWait::Ready;
}

ssize_t RequestStream::read(char* ptr, size_t size) {
    if (expired || (offset == filled && cancelled)) {
        expired = true;
        return -1;
    }
    sendBy.reset();  // an interim "100 Continue" does not start the reply's time
    if (offset == filled) {
        const auto got = fill(receiveBy);
        if (got <= 0) return got;
    }
    auto count = std::min(size, filled - offset);
    if (!headDone) {
        if (headBytes >= kMaxHeadBytes) return -1;
        count = std::min(count, kMaxHeadBytes - headBytes);
    }
    std::memcpy(ptr, buffer.data() + offset, count);
    offset += count;
    consumed(ptr, count);
    return static_cast<ssize_t>(count);
}

ssize_t RequestStream::fill(Clock::time_point until) {
    for (;;) {
        const auto got = platform::receiveSome(handle, buffer.data(), buffer.size());
        if (got == 0 && cancelled) {  // the receiving was ended here, not by the client
            expired = true;
            return -1;
        }
        if (got >= 0) {
            offset = 0;
            filled = static_cast<std::size_t>(got);
            received += filled;
            return got;
        }
        if (got == platform::kSocketFailed || !waitFor(true, until, until == receiveBy)) return -1;
    }
}

bool RequestStream::waitFor(bool receiving, Clock::time_point until, bool deadline) {
    for (;;) {
        if (receiving && cancelled) {
            expired = true;  // a request cut short gets no reply
            return false;
        }
        const auto wait = left(until);
        if (wait.count() <= 0) {
            expired = expired || deadline;
            return false;
        }
        const auto slice = std::min(wait, kCancelLook);
        const auto ready = receiving ? platform::waitToReceive(handle, slice) : platform::waitToSend(handle, slice);
        if (ready != platform::SocketWait::TimedOut) return ready == platform::SocketWait::Ready;
    }
}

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
            headDone = true;
            headReceived = true;
        }
    }
}

ssize_t RequestStream::write(const char* ptr, size_t size) {
    if (expired) return -1;
    if (!sendBy) sendBy = Clock::now() + sendWithin;
    for (;;) {
        const auto count = platform::sendSome(handle, ptr, size);
        if (count >= 0) {
            sent += static_cast<std::size_t>(count);
            return count;
        }
        if (count == platform::kSocketFailed || !waitFor(false, *sendBy, true)) return -1;
    }
}

void RequestStream::get_remote_ip_and_port(std::string& ip, int& port) const { (void)platform::peerAddress(handle, ip, port); }

void RequestStream::get_local_ip_and_port(std::string& ip, int& port) const { (void)platform::localAddress(handle, ip, port); }

socket_t RequestStream::socket() const { return static_cast<socket_t>(handle); }

}  // namespace tarvel::web_server
