#include "web/WholeRequest.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <system_error>

namespace tarvel::web_server {
namespace {

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

bool isWholeRequest(std::string_view received) {
    const auto headEnd = received.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) return false;
    const auto lineEnd = received.find("\r\n");
    // Only a POST has a body the server reads.
    if (received.substr(0, std::min(lineEnd, received.find(' '))) != "POST") return true;
    const auto bodyBytes = received.size() - headEnd - 4;
    for (auto start = lineEnd + 2; start < headEnd + 2;) {
        const auto end = received.find("\r\n", start);
        const auto line = received.substr(start, end - start);
        start = end + 2;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const auto name = line.substr(0, colon);
        const auto value = trimmed(line.substr(colon + 1));
        if (sameName(name, "Transfer-Encoding")) return !sameName(value, "chunked");  // others are refused at once
        if (sameName(name, "Content-Length")) {
            std::uint64_t length = 0;
            const auto [at, error] = std::from_chars(value.data(), value.data() + value.size(), length);
            // A length that does not read plainly is refused at once.
            if (error != std::errc() || at != value.data() + value.size()) return true;
            if (bodyBytes < length) return false;
        }
    }
    return true;
}

}  // namespace tarvel::web_server
