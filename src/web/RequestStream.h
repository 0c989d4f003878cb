#pragma once
// One accepted connection as the HTTP library reads its request and writes its reply, with the
// limits the library's own stream lacks (it waits up to its read time-out for each read, so a
// client that trickles a header line every few seconds would hold the connection for as long as
// it liked):
// - the request head must have arrived by a deadline, counted from when the connection was
//   accepted, and may not grow without end;
// - the body and the reply go on as long as they keep moving: a wait without progress for the
//   stall limit, or a pace below the minimum rate (over the time spent waiting for the client,
//   beyond a first stall limit), gives them up, so that a slow network's transfer of any size
//   completes while a trickle does not hold the connection; a lead over the minimum rate may be
//   spent in one longer pause, up to the longest pause;
// - once the serving stops, a reply may go on for the stop grace from that moment;
// - a body or reply asked to give its memory back (RequestMemory::Transfer::yield) ends.
// A transfer given up fails, as does a read once the receiving is cancelled, and nothing more is
// written: the connection is only closed. A request received whole is answered whatever comes
// after; one cancelled before that gets no reply. A body that gives way fails its reads only, so
// that the refusal can be written.
//
// It tells the connection what has arrived as it arrives: bytes, the time of the last, the head.
//
// It also keeps the request line as it arrived: the library drops a fragment from the target.

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <httplib.h>

#include "web/ConnectionPool.h"

namespace tarvel::web_server {

class RequestStream final : public httplib::Stream {
public:
    using Clock = std::chrono::steady_clock;

    /// Longest request head (request line and header lines) read; a longer one fails as if
    /// the connection had closed, and the library answers 400.
    static constexpr std::size_t kMaxHeadBytes = 64u << 10;

    /// A wait looks at the connection's cancel and stop flags at least this often.
    static constexpr std::chrono::milliseconds kCancelLook{100};

    RequestStream(ConnectionPool::Connection& connection, const ServingLimits& limits);

    /// Waits no later than the head's deadline for the first byte; false when none came or the
    /// peer closed.
    bool waitForRequest();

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
    /// Bytes received and sent so far.
    std::size_t bytesMoved() const { return received + sent; }

private:
    /// The bytes moved one way (body or reply) and the time spent waiting for the client to
    /// move them.
    struct Pace {
        std::size_t bytes = 0;
        Clock::duration waited{};
    };

    /// Receives into the buffer, waiting no later than `until` when given (else by the head's
    /// deadline or the body's pace): the new byte count, 0 when the peer closed, -1 on failure
    /// or when the time is over.
    ssize_t fill(std::optional<Clock::time_point> until = std::nullopt);
    /// Waits for the socket: true when it is ready, false when the time is over (`expired` set),
    /// it failed, or the receiving was cancelled (`expired` set).
    bool waitFor(bool receiving, std::optional<Clock::time_point> until);
    /// How much longer the client may take for the next bytes of a body or reply.
    Clock::duration allowance(const Pace& pace) const;
    /// Notes bytes handed to the library: the request line, the end of the head.
    void consumed(const char* data, std::size_t size);

    ConnectionPool::Connection& connection;
    const ServingLimits& limits;
    Clock::time_point headBy;
    std::optional<Clock::time_point> cutBy;  ///< once the serving stops, for the reply
    Pace body;
    Pace reply;
    bool replying = false;  ///< written since the last read
    bool expired = false;
    bool yielded = false;  ///< the body gave way: nothing more is read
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
