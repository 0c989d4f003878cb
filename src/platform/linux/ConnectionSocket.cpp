#include "platform/ConnectionSocket.h"

#include <sys/resource.h>

#include <limits>

namespace tarvel::platform {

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

}  // namespace tarvel::platform
