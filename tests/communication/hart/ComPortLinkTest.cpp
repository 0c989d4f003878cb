// Windows: the HART data link (driver, listener, sender and their timers) on a COM port under
// wine, with the simulated field device on the far end: scripts/test-windows runs the device as
// a Linux program on a pseudo-terminal that the wine prefix names as a COM port, and names that
// port in ZEF_TEST_HART_DEVICE. The timing and the failure cases are the Linux link tests'.

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "HartLink.h"
#include "RecordingModemLines.h"
#include "server/Loggers.h"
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

}  // namespace
