#pragma once
// One transfer of the HART modem's port wrapper, seen from the test thread.

#include <atomic>
#include <cstddef>
#include <future>
#include <memory>

#include "communication/hart/HartModemCommPortWrapper.h"
#include "HartTestSupport.h"

namespace tarvel::test {

struct PortResult {
    boost::system::error_code error;
    std::size_t bytes = 0;
};

// One transfer's completion, delivered to the test thread.
struct PortTransfer {
    using Handler = communication_server::comm_port::HartModemCommPortWrapper::Handler;

    std::shared_ptr<std::promise<PortResult>> promise = std::make_shared<std::promise<PortResult>>();
    std::future<PortResult> future = promise->get_future();

    Handler handler() const {
        return [promise = promise](const boost::system::error_code& error, std::size_t bytes) { promise->set_value({error, bytes}); };
    }
    PortResult wait() { return await(future); }
};

// A handler that only counts its calls: for transfers that must never complete.
inline PortTransfer::Handler countingCalls(const std::shared_ptr<std::atomic<int>>& calls) {
    return [calls](const boost::system::error_code&, std::size_t) { ++*calls; };
}

}  // namespace tarvel::test
