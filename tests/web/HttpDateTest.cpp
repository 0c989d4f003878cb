// The Date of every reply, in the IMF-fixdate form of RFC 9110 5.6.7.

#include <chrono>
#include <cstdint>
#include <utility>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "web/HttpDate.h"

namespace {

using tarvel::web_server::currentHttpDate;
using tarvel::web_server::httpDate;

// Each case pairs a count of seconds since the epoch with its expected text: the epoch itself,
// both ends of 29 Feb 2000, the turn of 2100, and -1, a second before the epoch.
TEST(HttpDate, ImfFixdate) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},  // RFC 9110's own example
        {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
        {951868799, "Tue, 29 Feb 2000 23:59:59 GMT"},
        {1798761600, "Fri, 01 Jan 2027 00:00:00 GMT"},
        {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"},
        {4102444800, "Fri, 01 Jan 2100 00:00:00 GMT"},
        {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
    };
    for (const auto& [seconds, text] : cases) {
        // Puts the seconds of a failing case into its failure message.
        SCOPED_TRACE(seconds);
        EXPECT_EQ(httpDate(seconds), text);
    }
}

TEST(HttpDate, TheCurrentOneIsTheClocksOnEachThread) {
    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    const auto text = currentHttpDate();
    const auto after = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count();
    // The clock is read before and after the call, so the text may match either second when a
    // second ticks over between the reads.
    EXPECT_TRUE(text == httpDate(before) || text == httpDate(after)) << text;
    std::string other;
    // A fresh thread's first call is checked only for its form, since no clock readings bracket
    // it.
    std::thread([&] { other = currentHttpDate(); }).join();
    EXPECT_TRUE(std::regex_match(other, std::regex(R"([A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT)")))
        << other;
}

}  // namespace
