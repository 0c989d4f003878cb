#pragma once
// What the first bytes of a connection tell of its request without taking them: whether its head
// has arrived, how long it is, and the body it announces. Requests that have arrived whole (a
// GET, a POST with its Content-Length of bytes, a POST with neither length nor chunks, which has
// no body) may be served ahead of connections still arriving; a chunked body is never taken for
// whole here.

#include <cstddef>
#include <optional>
#include <string_view>

namespace tarvel::web_server {

struct RequestHead {
    bool complete = false;    ///< the blank line that ends the head has arrived
    std::size_t length = 0;   ///< the head's bytes, its blank line included, once complete
    /// The body's bytes the head announces (0 for none, or for a head the server refuses at
    /// once); nothing for chunks, whose end cannot be told here.
    std::optional<std::size_t> bodyLength;
};

/// `received`: the bytes that have arrived so far, from the start of the request line.
RequestHead readHead(std::string_view received);

/// Whether the head and the body it announces are all among `received`.
bool isWholeRequest(std::string_view received);
/// The same when `available` bytes have arrived in all, of which `head` is what readHead saw.
bool isWholeRequest(const RequestHead& head, std::size_t available);

}  // namespace tarvel::web_server
