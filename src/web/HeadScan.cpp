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
        // A line of its own after the request line: the head's end.
        if (lines >= 2 && scanned >= 3 && bytes[scanned - 2] == '\n') {
            end = scanned + 1;
            break;
        }
        // The request line and the blank line are no field lines.
        if (lines > kMaxFields + 1) return State::TOO_LARGE;
    }
    if (end != 0) return end <= kMaxBytes ? State::WHOLE : State::TOO_LARGE;
    return bytes.size() >= kMaxBytes ? State::TOO_LARGE : State::PARTIAL;
}

std::size_t HeadScan::cost(std::size_t room) { return 3 * room + kMaxFields * kFieldCost; }

}  // namespace tarvel::web_server
