#pragma once
// Whether the first bytes of a connection hold a whole request, as far as one can tell without
// taking them: the head, and the body its head announces. Requests that say so (a GET, a POST
// with its Content-Length of bytes, a POST with neither length nor chunks, which has no body) may
// be served ahead of connections still arriving; a chunked body is never taken for whole here.

#include <string_view>

namespace tarvel::web_server {

/// `received`: the bytes that have arrived so far, from the start of the request line.
bool isWholeRequest(std::string_view received);

}  // namespace tarvel::web_server
