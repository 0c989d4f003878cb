#pragma once
// Replies that refuse a request say why, in a short text a person reads in curl or in the
// browser's network panel as it is (the log says it too, as before). Nothing of the request goes
// back that a browser could take for markup: the text is plain, marked as not to be sniffed, and
// the request's own words in it are quoted short and printable.

#include <string>
#include <string_view>

#include "web/HttpMessage.h"

namespace tarvel::web_server {

/// `status` with `why` as its body, "text/plain" that is never sniffed as anything else.
HttpReply refusalReply(int status, std::string why);
/// Request text as a refusal quotes it: in single quotes, its printable ASCII only (control
/// characters dropped, other bytes '?'), cut to 64 bytes and "...".
std::string quotedForReply(std::string_view text);

/// 503 with Retry-After, for a request that finds no room or no thread.
HttpReply busy();
/// 503 with Retry-After, for a request begun before the serving stopped that did not arrive
/// whole within the drain deadline.
HttpReply stopping();
/// 431 for a head too large, 414 for a request line too long (HeadScan's limits).
HttpReply headTooLarge(bool tooManyFields);
HttpReply targetTooLong();
/// 400 for a head that does not end its lines in CRLF, or that the HTTP parser could not read
/// (`what`: its words).
HttpReply unreadableHead(const std::string& what);
/// 505 for a request line of another major version than HTTP/1.
HttpReply versionNotSupported();
/// 413 for a body over CommandController::kMaxBodyBytes, and 400 for one whose chunks cannot be read.
HttpReply bodyTooLarge();
HttpReply unreadableBody(const std::string& what);

}  // namespace tarvel::web_server
