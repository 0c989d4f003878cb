#pragma once
// The Date of a reply (RFC 9110 6.6.1: an origin server with a clock sends one on every reply),
// in the one form HTTP allows to be sent, IMF-fixdate.

#include <cstdint>
#include <string>

namespace tarvel::web_server {

/// "Sun, 06 Nov 1994 08:49:37 GMT" for `seconds` since 1970-01-01 00:00:00 UTC.
std::string httpDate(std::int64_t seconds);

/// The present time's, formatted at most once a second on each thread that asks (each I/O loop
/// keeps its own): replies by the thousand a second share one text. Valid on the calling thread
/// until its next call.
const std::string& currentHttpDate();

}  // namespace tarvel::web_server
