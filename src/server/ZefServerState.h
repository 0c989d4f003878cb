#pragma once
// The server state of one pass on one atomic value; a new one holds NOT_READY.

#include <atomic>

#include "server/ZefServerStateBase.h"

namespace tarvel::zef_server {

class ZefServerState final : public ZefServerStateBase {
public:
    void reload() override;
    void terminate() override;
    ZefServerStateId get() const override;

    /// Stores NOT_READY or READY for the start-up of the pass, whatever the value was.
    void set(ZefServerStateId value);

private:
    std::atomic<ZefServerStateId> value{ZefServerStateId::NOT_READY};
};

}  // namespace tarvel::zef_server
