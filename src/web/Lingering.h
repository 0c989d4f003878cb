#pragma once
// Connections closed with a reply (a 503) while their client may still be sending. Closed with
// bytes unread, a socket is reset, and a reset can reach the client before it has read the
// reply, which it then loses. So the sending side is ended first, and what the client still
// sends is read away until it closes too or the linger time is over. Only the accepting thread
// tends them; the owner's mutex guards the list.

#include <chrono>
#include <cstddef>
#include <deque>
#include <string_view>

#include "platform/ConnectionSocket.h"

namespace tarvel::web_server {

class Lingering {
public:
    using Clock = std::chrono::steady_clock;

    Lingering(std::chrono::milliseconds time, std::size_t most) : time(time), most(most) {}
    Lingering(const Lingering&) = delete;
    Lingering& operator=(const Lingering&) = delete;
    ~Lingering() { closeAll(); }

    /// Sends `reply` (what the socket takes at once), ends the sending and keeps the socket until
    /// its client closes, at most the linger time; closed at once when `most` linger already.
    void close(platform::SocketId socket, std::string_view reply);
    /// Reads away what has arrived; closes those whose client has closed or whose time is over.
    void tend();
    void closeAll();
    std::size_t count() const { return sockets.size(); }

private:
    struct Socket {
        platform::SocketId socket;
        Clock::time_point until;
    };

    std::chrono::milliseconds time;
    std::size_t most;
    std::deque<Socket> sockets;
};

}  // namespace tarvel::web_server
