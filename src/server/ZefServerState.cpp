#include "server/ZefServerState.h"

namespace tarvel::zef_server {
namespace {

// Stores `wanted` unless the value is `refused`, in one atomic step: with a plain read and a
// later store, a reload and a terminate from two threads could both see READY and the later
// store would override the request that the other had already refused.
void storeUnless(std::atomic<ZefServerStateId>& value, ZefServerStateId wanted, ZefServerStateId refused) {
    auto seen = value.load();
    while (seen != refused && !value.compare_exchange_weak(seen, wanted)) {
    }
}

}  // namespace

void ZefServerState::reload() { storeUnless(value, ZefServerStateId::RELOAD, ZefServerStateId::TERMINATE); }

void ZefServerState::terminate() { storeUnless(value, ZefServerStateId::TERMINATE, ZefServerStateId::RELOAD); }

ZefServerStateId ZefServerState::get() const { return value.load(); }

void ZefServerState::set(ZefServerStateId newValue) { value.exchange(newValue); }

}  // namespace tarvel::zef_server
