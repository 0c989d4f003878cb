/*
 * Process limits and sending for connection sockets: the open-file limit is raised and read
 * through getrlimit/setrlimit, and sendAhead sends up to 64 buffers in one gather call; the three
 * functions share no state.
 */
#include "platform/ConnectionSocket.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>

namespace tarvel::platform {

// Raises the soft limit to `count`, but never past the hard limit; then the call is false.
// Example: soft 1024, hard 4096, count 8192 sets 4096 and gives false.
bool allowOpenSockets(std::size_t count) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= count) return true;
    // As far as the hard limit allows, when that is lower.
    const bool enough = limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= count;
    limit.rlim_cur = enough ? count : limit.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 && enough;
}

std::optional<std::size_t> openSocketLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
    if (limit.rlim_cur == RLIM_INFINITY) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(limit.rlim_cur);
}

bool socketsChangeLoops() { return true; }

std::error_code sendAhead(std::intptr_t socket, const SendPiece* pieces, std::size_t count, std::size_t& sent) {
    sent = 0;
    constexpr std::size_t kMostPieces = 64;
    iovec vectors[kMostPieces];
    // Pieces beyond 64 (or IOV_MAX) are left out, and `sent` may be fewer bytes than given; the
    // caller sends the rest later.
    count = std::min<std::size_t>(count, std::min<std::size_t>(kMostPieces, IOV_MAX));
    for (std::size_t i = 0; i < count; ++i) vectors[i] = {const_cast<void*>(pieces[i].data), pieces[i].size};
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = count;
    for (;;) {
        // MSG_MORE lets the kernel hold a partial segment for more data; MSG_NOSIGNAL gives EPIPE
        // instead of SIGPIPE on a closed peer.
        const ssize_t moved = ::sendmsg(static_cast<int>(socket), &message, MSG_MORE | MSG_NOSIGNAL);
        if (moved >= 0) {
            sent = static_cast<std::size_t>(moved);
            return {};
        }
        // Either would-block errno maps to one portable code; EINTR retries the send.
        if (errno == EWOULDBLOCK || errno == EAGAIN) return std::make_error_code(std::errc::resource_unavailable_try_again);
        if (errno != EINTR) return {errno, std::generic_category()};
    }
}

}  // namespace tarvel::platform
