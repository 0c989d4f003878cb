#pragma once
// What the tests of the HART modem's port wrapper share, whatever stands behind the port (a
// pseudo-terminal on Linux, a joined pair of COM ports on Windows): the wrapper made, used and
// destroyed on one loop's thread, its errors taken there, and its reads seen from the test thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>

#include <gtest/gtest.h>

#include "communication/CommunicationServerError.h"
#include "communication/hart/HartModemCommPortWrapper.h"
#include "LoopThread.h"
#include "PortTransfer.h"
#include "RecordingModemLines.h"

namespace tarvel::test {

/// `Wrapper`: the port wrapper or a class of the test's own over it; `Device`: what the port
/// opens, made first so that it outlives the port.
template <typename Wrapper, typename Device>
class PortFixture : public ::testing::Test {
protected:
    using Port = std::shared_ptr<Wrapper>;
    using SerialPortSettings = communication_server::comm_port::SerialPortSettings;

    // Made and destroyed on the loop's thread, like every use of it.
    Port makePort(std::shared_ptr<RecordingModemLines> modemLines) {
        auto* raw = loop.run([&] { return new Wrapper(loop.context(), modemLines); });
        return Port(raw, [this](Wrapper* p) { loop.run([p] { delete p; }); });
    }

    // The error is taken on the loop's thread: an exception carried across threads trips
    // ThreadSanitizer, which cannot see the library's own reference counting of it.
    std::error_code errorOf(const std::function<void()>& call) {
        return loop.run([&] {
            try {
                call();
                return std::error_code();
            } catch (const std::system_error& e) {
                return e.code();
            }
        });
    }
    std::error_code openError(const Port& target, const SerialPortSettings& with) {
        return errorOf([&] { target->open(with); });
    }
    std::error_code closeError(const Port& target) {
        return errorOf([&] { target->close(); });
    }
    void open(const SerialPortSettings& with) { ASSERT_EQ(openError(port, with), std::error_code()); }
    bool isOpen() { return loop.run([this] { return port->isOpen(); }); }

    PortResult readOnce(std::uint8_t& byte) {
        PortTransfer transfer;
        auto into = std::make_shared<std::uint8_t>(0);
        loop.run([&] { port->asyncReadByte(into.get(), transfer.handler()); });
        auto result = transfer.wait();
        byte = *into;
        return result;
    }

    static std::error_code communicationError(communication_server::CommunicationServerError error) {
        return make_error_code(error);
    }

    Device device;
    LoopThread loop;
    std::shared_ptr<RecordingModemLines> lines = std::make_shared<RecordingModemLines>();
    Port port = makePort(lines);
};

}  // namespace tarvel::test
