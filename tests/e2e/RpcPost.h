#pragma once
// One JSON-RPC request on a connection of its own, written and read with plain sockets: light
// enough for many threads to keep a server busy, and exact about what became of the request
// (never connected, sent but closed unanswered, or answered).

#include <chrono>
#include <cstdlib>
#include <string>

#include "support/RawConnection.h"

namespace tarvel::test {

struct RpcOutcome {
    enum Kind {
        NOT_CONNECTED,  ///< nothing reached the server
        UNANSWERED,     ///< the connection ended before a whole reply came
        ANSWERED,
    };
    Kind kind = NOT_CONNECTED;
    int status = 0;    ///< the HTTP status, when answered
    std::string body;  ///< the reply's body, when answered
};

/// POSTs `body` to "/rpc" on `connection`, to 127.0.0.1:`port`, and reads the reply by its length.
/// `ended` says whether the connection is over after it: the reply said "Connection: close", or
/// none came whole.
inline RpcOutcome postRpcOn(RawConnection& connection, int port, const std::string& body, bool& ended,
                            std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    RpcOutcome outcome;
    ended = true;
    if (!connection.connected()) return outcome;
    outcome.kind = RpcOutcome::UNANSWERED;
    const auto request = "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\n\r\n" + body;
    if (!connection.send(request)) return outcome;
    const auto reply = connection.receiveReply(timeout);
    const auto headEnd = reply.find("\r\n\r\n");
    if (reply.compare(0, 9, "HTTP/1.1 ") != 0 || headEnd == std::string::npos) return outcome;
    const auto lengthAt = reply.find("Content-Length: ");
    if (lengthAt == std::string::npos || lengthAt > headEnd) return outcome;
    const auto length = std::strtoul(reply.c_str() + lengthAt + 16, nullptr, 10);
    if (reply.size() - headEnd - 4 != length) return outcome;
    outcome.kind = RpcOutcome::ANSWERED;
    outcome.status = std::atoi(reply.c_str() + 9);
    outcome.body = reply.substr(headEnd + 4);
    const auto closeAt = reply.find("\r\nConnection: close\r\n");
    ended = closeAt != std::string::npos && closeAt < headEnd;
    return outcome;
}

/// POSTs `body` to "/rpc" on 127.0.0.1:`port`, on a connection of its own.
inline RpcOutcome postRpc(int port, const std::string& body,
                          std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    RawConnection connection(port);
    bool ended = true;
    return postRpcOn(connection, port, body, ended, timeout);
}

}  // namespace tarvel::test
