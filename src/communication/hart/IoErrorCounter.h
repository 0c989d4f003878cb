#pragma once
// Counts failed transfers of a port: a few failures in a row are tolerated, one more marks the
// port unhealthy until a transfer succeeds again (or the port is opened or closed).

#include <cstdint>

namespace tarvel::communication_server::comm_port {

struct IoErrorCounter {
    std::int32_t state = 0;      ///< 0 ok, 1 failed
    std::int32_t remaining = 3;  ///< failures still tolerated
    std::int32_t limit = 3;      ///< what `remaining` is reset to

    /// Counts one failure: false once more than `limit` failures came in a row (and from then on).
    bool onError() {
        if (remaining < 1) {
            state = 1;
            return false;
        }
        --remaining;
        return isOk();
    }
    void reset() {
        state = 0;
        remaining = limit;
    }
    bool isOk() const { return state == 0; }
    /// Resets with the limit in force; the new limit counts from the next reset.
    void setLimit(std::int32_t n) {
        reset();
        limit = n;
    }
};

}  // namespace tarvel::communication_server::comm_port
