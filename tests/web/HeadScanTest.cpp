// A request head as its bytes arrive: its end, and the limits it is held to before anything
// parses it.

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "web/HeadScan.h"
#include "web/ServingLimits.h"

namespace {

using tarvel::web_server::HeadScan;
using tarvel::web_server::ServingLimits;
using State = HeadScan::State;

/// A GET head of `fields` header lines of `valueLength` bytes each, the blank line included.
std::string head(std::size_t fields, std::size_t valueLength = 10) {
    std::string text = "GET / HTTP/1.1\r\n";
    for (std::size_t i = 0; i < fields; ++i) text += "X-" + std::to_string(i) + ": " + std::string(valueLength, 'v') + "\r\n";
    return text + "\r\n";
}

TEST(HeadScan, AHeadIsJudgedAtOnceOrAsItsBytesArrive) {
    const auto cookies = head(3, 5000);  // a browser's with its cookies: 15 KB
    struct Case {
        const char* name;
        std::string bytes;
        State state;
        std::size_t length;  ///< once whole
    };
    const Case cases[] = {
        {"a short head", head(2), State::WHOLE, head(2).size()},
        {"a head and the next request's first bytes", head(2) + "POST", State::WHOLE, head(2).size()},
        {"cookies of 15 KB", cookies, State::WHOLE, cookies.size()},
        {"the request line only", "GET / HTTP/1.1\r\n\r\n", State::WHOLE, 18},
        {"not ended yet", head(2).substr(0, 30), State::PARTIAL, 0},
        {"a line end cut between CR and LF", "GET / HTTP/1.1\r\nHost: a\r\n\r", State::PARTIAL, 0},
        {"100 fields", head(100), State::WHOLE, head(100).size()},
        {"101 fields", head(101), State::TOO_LARGE, 0},
        {"101 fields, not ended yet", head(101).substr(0, head(101).size() - 2), State::TOO_LARGE, 0},
        {"ending at the longest", head(1, HeadScan::kMaxBytes - head(1, 0).size()), State::WHOLE, HeadScan::kMaxBytes},
        {"ending one byte beyond it", head(1, HeadScan::kMaxBytes + 1 - head(1, 0).size()), State::TOO_LARGE, 0},
        {"not ended within the longest", head(2, 40000).substr(0, HeadScan::kMaxBytes), State::TOO_LARGE, 0},
        {"a target of 70 KB", "GET /" + std::string(70000, 't') + " HTTP/1.1\r\nHost: a\r\n\r\n", State::TARGET_TOO_LONG, 0},
        {"a request line not ended within the longest", "GET /" + std::string(HeadScan::kMaxBytes, 't'),
         State::TARGET_TOO_LONG, 0},
        {"a line ending in LF alone", "GET / HTTP/1.1\nHost: a\n\n", State::MALFORMED, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeadScan atOnce;
        EXPECT_EQ(atOnce.scan(c.bytes), c.state);
        if (c.state == State::WHOLE) {
            EXPECT_EQ(atOnce.length(), c.length);
        }
        // A byte at a time: the same, whatever it has seen before.
        HeadScan piecemeal;
        auto state = State::PARTIAL;
        const std::string_view bytes(c.bytes);
        for (std::size_t n = 1; n <= bytes.size() && state == State::PARTIAL; ++n) state = piecemeal.scan(bytes.substr(0, n));
        EXPECT_EQ(state, c.state);
        if (c.state == State::WHOLE) {
            EXPECT_EQ(piecemeal.length(), c.length);
        }
    }
}

// A refusal says which limit a head went beyond.
TEST(HeadScan, TooLargeByItsLinesOrByItsBytes) {
    HeadScan lines;
    ASSERT_EQ(lines.scan(head(101)), State::TOO_LARGE);
    EXPECT_TRUE(lines.tooManyFields());
    HeadScan bytes;
    ASSERT_EQ(bytes.scan(head(2, 40000)), State::TOO_LARGE);
    EXPECT_FALSE(bytes.tooManyFields());
}

// Empty lines before a request line are no part of it (RFC 9112 2.2); a line end cut between CR
// and LF is waited for.
TEST(HeadScan, EmptyLinesBeforeTheRequestLine) {
    EXPECT_EQ(HeadScan::emptyLines("\r\nGET / HTTP/1.1\r\n"), 2u);
    EXPECT_EQ(HeadScan::emptyLines("\r\n\r\n\r\nGET"), 6u);
    EXPECT_EQ(HeadScan::emptyLines("\r\n\r"), 2u);
    EXPECT_EQ(HeadScan::emptyLines("\nGET"), 0u);
    EXPECT_EQ(HeadScan::emptyLines("GET / HTTP/1.1\r\n\r\n"), 0u);
    EXPECT_EQ(HeadScan::emptyLines(""), 0u);
}

// HTTP/1 of a later minor version is read as HTTP/1.1 (RFC 9110 2.5); another major version is
// not HTTP/1 at all (505); anything else is the parser's.
TEST(HeadScan, VersionsReadAsHttp1) {
    struct Case {
        std::string line;
        bool read;
        std::string after;
    };
    const Case cases[] = {
        {"GET / HTTP/1.1", true, "GET / HTTP/1.1"},
        {"GET / HTTP/1.0", true, "GET / HTTP/1.0"},
        {"GET / HTTP/1.2", true, "GET / HTTP/1.1"},
        {"GET /HTTP/1.9 HTTP/1.9", true, "GET /HTTP/1.9 HTTP/1.1"},
        {"GET / HTTP/2.0", false, "GET / HTTP/2.0"},
        {"PRI * HTTP/2.0", false, "PRI * HTTP/2.0"},
        {"GET / HTTP/0.9", false, "GET / HTTP/0.9"},
        {"GET / HTTP/1.10", true, "GET / HTTP/1.10"},
        {"GET / http/2.0", true, "GET / http/2.0"},
        {"GET /", true, "GET /"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto head = c.line + "\r\nHost: a HTTP/2.0\r\n\r\n";
        EXPECT_EQ(HeadScan::readAsHttp1(head.data(), head.size()), c.read);
        EXPECT_EQ(head, c.after + "\r\nHost: a HTTP/2.0\r\n\r\n");
    }
}

// A head takes its bytes, the parser's copy and the request's, and its lines beyond their text;
// the heads' budget still holds hundreds of the longest at once.
TEST(HeadScan, AHeadCostsItsCopiesAndTheBudgetHoldsHundredsOfTheLongest) {
    EXPECT_GE(HeadScan::cost(8192), 3u * 8192);
    EXPECT_GT(HeadScan::cost(0), 0u) << "lines cost however short they are";
    EXPECT_GE(ServingLimits{}.headBudget / HeadScan::cost(HeadScan::kMaxBytes), 256u);
    HeadScan scan;
    ASSERT_EQ(scan.scan(head(1)), State::WHOLE);
    scan.reset();
    EXPECT_EQ(scan.scan(head(2).substr(0, 20)), State::PARTIAL) << "the next head, from its start";
}

}  // namespace
