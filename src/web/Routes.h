#pragma once
// What a connection is given of its server: the routes behind the request checks, and when it
// gives memory back.

#include <cstddef>
#include <functional>
#include <string>

#include "web/HttpMessage.h"

namespace tarvel::web_server {

/// The endpoints behind the request checks.
struct Routes {
    /// POST "/rpc", on a command thread: the reply to the body; `mayRunLong` as for
    /// CommandManager::Run.
    std::function<HttpReply(std::string body, const std::function<bool()>& mayRunLong)> rpc;
    /// GET and HEAD of any target, on an I/O thread: the file is opened here and read in
    /// pieces as the client takes them.
    std::function<HttpReply(const HttpRequest& request)> file;
};

/// After a request body or a text reply of this size or more, the allocator's free memory goes
/// back to the system: a process at rest should not keep what one large request took. A file
/// goes out in pieces and leaves nothing behind.
inline constexpr std::size_t kReturnMemoryAfterBytes = 1u << 20;

}  // namespace tarvel::web_server
