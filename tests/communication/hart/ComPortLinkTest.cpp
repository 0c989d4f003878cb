// Windows: the HART data link (driver, listener, sender and their timers) on a COM port under
// wine, with the simulated field device on the far end: scripts/test-windows runs the device as
// a Linux program on a pseudo-terminal that the wine prefix names as a COM port, and names that
// port in ZEF_TEST_HART_DEVICE. The timing and the failure cases are the Linux link tests'.
// On a pair of COM ports the test plays a simulator that answers the moment it has read a
// request, and leaves bytes waiting at the port before a request is written.

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "HartLink.h"
#include "HartTestSupport.h"
#include "ModemLinesBeforeWrite.h"
#include "RecordingModemLines.h"
#include "base/Loggers.h"
#include "support/ComPortPair.h"
#include "support/LogCapture.h"

namespace {

using tarvel::test::HartLink;

TEST(HartLinkOnAComPort, RequestsAreAnsweredInTurn) {
    const char* port = std::getenv("ZEF_TEST_HART_DEVICE");
    if (port == nullptr || *port == '\0') GTEST_SKIP() << "no device: ZEF_TEST_HART_DEVICE is set by scripts/test-windows";
    const tarvel::test::LogCapture log(tarvel::zef_server::loggers::hartDriver(), spdlog::level::info);

    HartLink::Settings settings;
    settings.serialPortSettings.name = port;
    settings.serialPortSettings.parity = "none";  // a pseudo-terminal keeps none (see ComPortTest)
    auto link = std::make_unique<HartLink>(settings, std::make_shared<tarvel::test::RecordingModemLines>());
    ASSERT_EQ(link->open(), std::error_code());
    for (const int command : {0, 1, 3, 13}) {
        SCOPED_TRACE(command);
        auto result = link->send({{"command", command}, {"data", {10, 11}}});
        ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const auto answer = result.get();
        ASSERT_FALSE(answer.error) << answer.error.message();
        const auto protocolData = nlohmann::json::parse(answer.value).at("protocolData");
        EXPECT_EQ(protocolData.at("command"), command);
    }
    link->close();
    link.reset();
    for (const auto& line : log.lines()) EXPECT_NE(line.rfind("critical", 0), 0u) << line;
}

// Each request is answered as soon as the far end has read it, long before its time on a
// 1200 bit/s line has passed, and only once: the answer is taken on the first write. Bytes left
// waiting at the port before the write (here an earlier request's late answer, which would pair)
// are dropped.
TEST(HartLinkOnAComPortPair, AnAnswerThatComesAtOnceIsTakenAndWhatWaitedBeforeTheWriteIsNot) {
    const struct {
        const char* name;
        const char* waiting;
    } cases[] = {
        {"nothing waiting", ""},
        {"a late answer waiting", "FF FF FF FF FF 06 80 01 03 00 00 0A 8E"},
    };
    tarvel::test::ComPortPair pair;
    if (!pair.ready()) GTEST_SKIP() << pair.why();
    const tarvel::test::LogCapture log(tarvel::zef_server::loggers::hartDriver(), spdlog::level::info);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto waiting = tarvel::test::hexBytes(c.waiting);
        HartLink::Settings settings;
        settings.serialPortSettings.name = pair.name();
        settings.serialPortSettings.parity = "none";  // a pseudo-terminal keeps none (see ComPortTest)
        settings.masterAddress = 1;                   // the primary master, whom the answers name
        const auto leaveWaiting = [&](tarvel::platform::SerialHandle port) {
            if (waiting.empty()) return;
            pair.send(waiting);
            EXPECT_TRUE(tarvel::test::waitUntil(
                [&] { return tarvel::platform::serialInputQueueSize(port) >= waiting.size(); }));
        };
        auto lines = std::make_shared<tarvel::test::ModemLinesBeforeWrite>(1, leaveWaiting);
        auto link = std::make_unique<HartLink>(settings, lines);
        ASSERT_EQ(link->open(), std::error_code());
        for (const int command : {1, 2}) {
            SCOPED_TRACE(command);
            auto result = link->send({{"command", command}, {"data", {command}}});
            const auto request = pair.receive(11);
            ASSERT_EQ(request.size(), 11u);
            EXPECT_EQ(request[7], command);
            pair.send({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x06, 0x80, static_cast<std::uint8_t>(command), 0x03, 0x00, 0x00,
                       static_cast<std::uint8_t>(command), 0x85});
            ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
            const auto answer = result.get();
            ASSERT_FALSE(answer.error) << answer.error.message();
            EXPECT_EQ(nlohmann::json::parse(answer.value).at("protocolData").at("data"), nlohmann::json({0, 0, command}));
        }
        link->close();
        link.reset();
        if (!waiting.empty()) {
            const auto line = fmt::format("warning '{}' => [DROP, STALE] {:02X}", pair.name(), fmt::join(waiting, ","));
            EXPECT_EQ(log.count(line), 1u);
        }
    }
    for (const auto& line : log.lines()) EXPECT_NE(line.rfind("critical", 0), 0u) << line;
}

}  // namespace
