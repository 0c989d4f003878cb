/*
 * Reads the head of an HTTP request from the bytes received so far, without taking them. readHead
 * finds the blank line that ends the head. For a POST it then scans the header lines for
 * Transfer-Encoding and Content-Length to settle how many body bytes follow, and isWholeRequest
 * compares that with the bytes that have arrived. A head with no blank line yet is incomplete; a
 * head of any other method, or one refused at once, announces a body of 0; a chunked head
 * announces no length, so it is never whole.
 */
#include "web/WholeRequest.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <system_error>

namespace tarvel::web_server {
namespace {

// Header names and the chunked coding match without regard to case; the cast to unsigned char
// keeps std::tolower defined for bytes above 127.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// An all-blank value returns empty before find_last_not_of could give npos to the length
// arithmetic.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

RequestHead readHead(std::string_view received) {
    RequestHead head;
    const auto headEnd = received.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) return head;
    head.complete = true;
    // The length counts the four bytes of the blank line: for "GET / HTTP/1.1\r\n\r\n" headEnd is
    // 14 and length is 18.
    head.length = headEnd + 4;
    head.bodyLength = 0;
    // The method is the text up to the first space, bounded by the end of the request line.
    const auto lineEnd = received.find("\r\n");
    // Only a POST has a body the server reads.
    if (received.substr(0, std::min(lineEnd, received.find(' '))) != "POST") return head;
    bool chunked = false;
    bool refused = false;  // a coding or a length the server refuses at once, with no body read
    std::optional<std::size_t> length;
    // The last header's \r\n starts at headEnd, so the loop ends once start reaches headEnd + 2;
    // with no headers, lineEnd equals headEnd and the loop never runs.
    for (auto start = lineEnd + 2; start < headEnd + 2;) {
        const auto end = received.find("\r\n", start);
        const auto line = received.substr(start, end - start);
        start = end + 2;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const auto name = line.substr(0, colon);
        const auto value = trimmed(line.substr(colon + 1));
        if (sameName(name, "Transfer-Encoding")) {
            (sameName(value, "chunked") ? chunked : refused) = true;
        } else if (sameName(name, "Content-Length") && !length) {
            std::uint64_t bytes = 0;
            const auto [at, error] = std::from_chars(value.data(), value.data() + value.size(), bytes);
            // An empty value, one with any non-digit such as "12a" or "+5", or one beyond 64 bits
            // refuses the head.
            if (error != std::errc() || at != value.data() + value.size()) {
                refused = true;
            } else {
                // The cap keeps head.length plus the body length within size_t.
                length = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, SIZE_MAX - head.length));
            }
        }
    }
    // A refused head keeps the body length of 0 set above, so it counts as whole at once and is
    // answered without its body.
    if (refused) return head;
    // Chunked wins over any Content-Length; the cleared length makes isWholeRequest false for
    // good.
    if (chunked) {
        head.bodyLength.reset();
    } else if (length) {
        head.bodyLength = length;
    }
    return head;
}

bool isWholeRequest(const RequestHead& head, std::size_t available) {
    // The min keeps the subtraction from wrapping when fewer bytes than the head are given.
    // Example: a head of 18 and a body of 5 are whole at 23 bytes, not at 22.
    return head.complete && head.bodyLength && available - std::min(available, head.length) >= *head.bodyLength;
}

bool isWholeRequest(std::string_view received) { return isWholeRequest(readHead(received), received.size()); }

}  // namespace tarvel::web_server
