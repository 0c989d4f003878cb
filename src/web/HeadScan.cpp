#include "web/HeadScan.h"

#include <algorithm>

namespace tarvel::web_server {
namespace {

/// Bytes a field line's parsed copies take beyond its text (measured: 64 to 130).
constexpr std::size_t kFieldCost = 256;

}  // namespace

HeadScan::State HeadScan::scan(std::string_view bytes) {
    if (end != 0) return State::WHOLE;
    for (; scanned < bytes.size(); ++scanned) {
        if (bytes[scanned] != '\n') continue;
        if (scanned == 0 || bytes[scanned - 1] != '\r') return State::MALFORMED;
        ++lines;
        if (lines == 1) lineEnd = scanned + 1;
        // A line of its own after the request line: the head's end.
        if (lines >= 2 && scanned >= 3 && bytes[scanned - 2] == '\n') {
            end = scanned + 1;
            break;
        }
        // The request line and the blank line are no field lines.
        if (lines > kMaxFields + 1) return State::TOO_LARGE;
    }
    if (end != 0 && end <= kMaxBytes) return State::WHOLE;
    if (end == 0 && bytes.size() < kMaxBytes) return State::PARTIAL;
    // Too large by its bytes: by the target alone (414) when the request line does not end within them.
    return lineEnd == 0 || lineEnd > kMaxBytes ? State::TARGET_TOO_LONG : State::TOO_LARGE;
}

std::size_t HeadScan::emptyLines(std::string_view bytes) {
    std::size_t at = 0;
    while (bytes.compare(at, 2, "\r\n") == 0) at += 2;
    return at;
}

bool HeadScan::readAsHttp1(char* head, std::size_t length) {
    const std::string_view text(head, length);
    const auto lineEnd = text.find("\r\n");
    const auto space = text.rfind(' ', lineEnd);
    if (lineEnd == std::string_view::npos || space == std::string_view::npos) return true;
    const auto version = text.substr(space + 1, lineEnd - space - 1);
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (version.size() != 8 || version.compare(0, 5, "HTTP/") != 0 || !digit(version[5]) || version[6] != '.' ||
        !digit(version[7])) {
        return true;
    }
    if (version[5] != '1') return false;
    if (version[7] > '1') head[space + 8] = '1';
    return true;
}

std::size_t HeadScan::cost(std::size_t room) { return 3 * room + kMaxFields * kFieldCost; }

}  // namespace tarvel::web_server
