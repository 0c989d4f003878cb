#include "web/Lingering.h"

#include <algorithm>

namespace tarvel::web_server {
namespace {

void closeNow(platform::SocketId socket) {
    platform::shutdownSocket(socket);
    platform::closeSocket(socket);
}

// Reads away what has arrived, a bounded amount a turn; false once the client has closed or the
// socket failed.
bool drain(platform::SocketId socket) {
    char unread[16384];
    for (int reads = 0; reads < 4; ++reads) {
        const auto got = platform::receiveSome(socket, unread, sizeof unread);
        if (got == platform::kWouldBlock) return true;
        if (got <= 0) return false;
    }
    return true;
}

}  // namespace

void Lingering::close(platform::SocketId socket, std::string_view reply) {
    if (!reply.empty()) (void)platform::sendSome(socket, reply.data(), reply.size());
    if (sockets.size() >= most) {
        (void)drain(socket);
        closeNow(socket);
        return;
    }
    platform::stopSending(socket);
    if (!drain(socket)) {
        closeNow(socket);
        return;
    }
    sockets.push_back({socket, Clock::now() + time});
}

void Lingering::tend() {
    const auto now = Clock::now();
    sockets.erase(std::remove_if(sockets.begin(), sockets.end(),
                                 [now](const Socket& s) {
                                     if (drain(s.socket) && now < s.until) return false;
                                     closeNow(s.socket);
                                     return true;
                                 }),
                  sockets.end());
}

void Lingering::closeAll() {
    for (const auto& s : sockets) closeNow(s.socket);
    sockets.clear();
}

}  // namespace tarvel::web_server
