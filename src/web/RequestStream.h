#pragma once
// One accepted connection as the HTTP library reads its request and writes its reply, with the
// limits the library's own stream lacks: the whole request must have arrived by a deadline (the
// library waits up to its read time-out for each read, so a client that trickles a header line
// every few seconds would hold the connection for as long as it liked), its head may not grow
// without end, and the whole reply must be taken within a time. A transfer past its time fails,
// as does a read once the receiving is cancelled (a stop), and nothing more is written: the
// connection is only closed. A request received whole is answered whatever comes after.
//
// It also keeps the request line as it arrived: the library drops a fragment from the target.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <httplib.h>

#include "platform/ConnectionSocket.h"

namespace tarvel::web_server {

class RequestStream final : public httplib::Stream {
public:
    using Clock = std::chrono::steady_clock;

    /// Longest request head (request line and header lines) read; a longer one fails as if
    /// the connection had closed, and the library answers 400.
    static constexpr std::size_t kMaxHeadBytes = 64u << 10;

    /// A read that waits looks at `cancelled` at least this often.
    static constexpr std::chrono::milliseconds kCancelLook{100};

    /// `receiveBy`: when the whole request must have arrived. `sendWithin`: how long the reply
    /// may take from its first byte (after the last byte read). `headReceived` is set once the
    /// request head has been read; once `cancelled` is set (from another thread) reads fail.
    RequestStream(platform::SocketId socket, Clock::time_point receiveBy, Clock::duration sendWithin,
                  std::atomic<bool>& headReceived, const std::atomic<bool>& cancelled);

    /// Waits up to `timeout` (and no later than the deadline) for the first byte; false when
    /// none came or the peer closed.
    bool waitForRequest(Clock::duration timeout);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override;

    /// The request line as it arrived, without its line end; complete once the library has read
    /// the line.
    const std::string& requestLine() const { return line; }
    /// True once a transfer failed because its time was over.
    bool timedOut() const { return expired; }
    /// Bytes received and sent so far.
    std::size_t bytesMoved() const { return received + sent; }

private:
    /// Receives into the buffer, waiting no later than `until`: the new byte count, 0 when the
    /// peer closed, -1 on failure or past `until` (a deadline missed when that was receiveBy).
    ssize_t fill(Clock::time_point until);
    /// Waits for the socket no later than `until`, a read looking at `cancelled` between short
    /// waits: true when it is ready, false when the time is over (`expired` set when `deadline`),
    /// it failed or the read was cancelled (`expired` set).
    bool waitFor(bool receiving, Clock::time_point until, bool deadline);
    /// Notes bytes handed to the library: the request line, the end of the head.
    void consumed(const char* data, std::size_t size);

    platform::SocketId handle;
    Clock::time_point receiveBy;
    Clock::duration sendWithin;
    std::optional<Clock::time_point> sendBy;
    std::atomic<bool>& headReceived;
    const std::atomic<bool>& cancelled;
    bool expired = false;
    bool lineDone = false;
    bool headDone = false;
    std::size_t headBytes = 0;
    char lastBytes[4] = {};  ///< the last head bytes, to find the blank line that ends it
    std::string line;
    std::array<char, 16384> buffer;
    std::size_t offset = 0;
    std::size_t filled = 0;
    std::size_t received = 0;
    std::size_t sent = 0;
};

}  // namespace tarvel::web_server
