/*
 * Tests how received bytes are judged as an HTTP request. isWholeRequest says whether the buffer
 * so far holds a complete request. readHead parses only the head and reports whether it ended, its
 * length through the blank line, and the body length it announces. Each test loops over a table of
 * cases, and SCOPED_TRACE tags any failure with its case name.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "web/WholeRequest.h"

namespace {

using tarvel::web_server::isWholeRequest;

TEST(WholeRequest, TheHeadAndTheBodyItAnnounces) {
    // These 40 bytes match the Content-Length: 40 cases, and substr(1) leaves them one byte short.
    const std::string ping = R"({"jsonrpc":"2.0","method":"ping","id":1})";  // 40 bytes
    const std::string post = "POST /rpc HTTP/1.1\r\nHost: localhost\r\n";
    struct Case {
        const char* name;
        std::string received;
        bool whole;
    };
    // A GET counts as whole once its head ends, even if it announces a body. A refused coding or
    // malformed length also counts as whole as soon as the head ends. A chunked body is never
    // whole, even with its final zero chunk (28 is hex for the 40 ping bytes).
    const Case cases[] = {
        {"nothing", "", false},
        {"a head in part", "GET / HTTP/1.1\r\nHost: local", false},
        {"a GET", "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n", true},
        {"a GET announcing a body it does not get", "GET / HTTP/1.1\r\nContent-Length: 10\r\n\r\n", true},
        {"a POST with its body", post + "Content-Length: 40\r\n\r\n" + ping, true},
        {"a POST with a byte short", post + "Content-Length: 40\r\n\r\n" + ping.substr(1), false},
        {"a POST without its body", post + "Content-Length: 1000\r\n\r\n", false},
        {"a POST's head in part", post + "Content-Length: 40\r\n", false},
        {"a length in other case and blanks", post + "content-LENGTH:  40 \r\n\r\n" + ping, true},
        {"a POST without length or chunks", post + "\r\n", true},
        {"chunks, even all of them", post + "Transfer-Encoding: chunked\r\n\r\n28\r\n" + ping + "\r\n0\r\n\r\n", false},
        {"a coding refused at once", post + "Transfer-Encoding: gzip\r\n\r\n", true},
        {"a length refused at once", post + "Content-Length: 4x\r\n\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isWholeRequest(c.received), c.whole);
    }
}

TEST(WholeRequest, TheHeadsLengthAndTheBodyItAnnounces) {
    const std::string post = "POST /rpc HTTP/1.1\r\nHost: localhost\r\n";
    struct Case {
        const char* name;
        std::string received;
        bool complete;
        std::size_t length;
        std::optional<std::size_t> body;
    };
    // A GET head is its 14-byte request line plus two CRLFs, 18. The POST head grows by 25 for its
    // length line and blank line. bodyLength is empty while the head is partial or when chunked
    // coding follows a length, and 0 for a refused length.
    const Case cases[] = {
        {"a head in part", post, false, 0, std::nullopt},
        {"a GET", "GET / HTTP/1.1\r\n\r\nrest", true, 18, 0},
        {"a POST's length", post + "Content-Length: 50000\r\n\r\n{", true, post.size() + 25, 50000},
        {"chunks after a length", post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", true,
         post.size() + 49, std::nullopt},
        {"a length refused at once", post + "Content-Length: -1\r\n\r\n", true, post.size() + 22, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto head = tarvel::web_server::readHead(c.received);
        EXPECT_EQ(head.complete, c.complete);
        EXPECT_EQ(head.length, c.length);
        EXPECT_EQ(head.bodyLength, c.body);
    }
    // A body larger than a first look takes in is whole once that many bytes have arrived.
    const auto head = tarvel::web_server::readHead(post + "Content-Length: 50000\r\n\r\n{");
    // This overload takes a parsed head and a received byte count, so a body is whole only at
    // head.length plus its announced length.
    EXPECT_FALSE(isWholeRequest(head, head.length + 49999));
    EXPECT_TRUE(isWholeRequest(head, head.length + 50000));
}

}  // namespace
