#pragma once
// What the web server's listening socket needs from the system beyond the event loop's library.

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "platform/IpFamily.h"

namespace tarvel::platform {

/// Options for a listening socket, set before it binds: its port may be bound again at once
/// after a stop, while connections of the last run linger, but never while another socket
/// listens on it. False when the system refuses.
bool prepareListeningSocket(std::intptr_t socket);

/// What the resolver finds of `host` to listen on in `family`: numeric addresses in its order
/// (a link-local one with its scope), or why it finds none, in its own words.
struct ListenAddresses {
    std::vector<std::string> found;
    std::string error;  ///< empty when the resolver found the host
};
ListenAddresses listenAddressesOf(const std::string& host, IpFamily family);

/// What a failed bind or listen was about, from its error.
enum class ListenError { ADDRESS_IN_USE, ADDRESS_NOT_AVAILABLE, ACCESS_DENIED, OTHER };
ListenError listenErrorOf(const std::error_code& error);

/// A socket held open between two users (a web server that stops and the next one, which takes
/// it over: a listener with its queue of connections, or a connection with the bytes the system
/// holds for it): closed when this goes, unless released to its next user first. Move only.
class HeldSocket {
public:
    HeldSocket() = default;
    /// Holds `socket` (a SOCKET on Windows, a descriptor on Linux).
    explicit HeldSocket(std::intptr_t socket) : socket(socket) {}
    ~HeldSocket() { close(); }
    HeldSocket(HeldSocket&& other) noexcept : socket(other.release()) {}
    HeldSocket& operator=(HeldSocket&& other) noexcept {
        if (this != &other) {
            close();
            socket = other.release();
        }
        return *this;
    }
    HeldSocket(const HeldSocket&) = delete;
    HeldSocket& operator=(const HeldSocket&) = delete;

    bool held() const { return socket != kNone; }
    std::intptr_t get() const { return socket; }
    /// The socket for its next user, who closes it; this then holds none.
    std::intptr_t release() {
        const auto released = socket;
        socket = kNone;
        return released;
    }

private:
    static constexpr std::intptr_t kNone = -1;  ///< INVALID_SOCKET as a number too
    void close();

    std::intptr_t socket = kNone;
};

using HeldListener = HeldSocket;

}  // namespace tarvel::platform
