#include "web/Refusals.h"

#include <utility>

#include "web/CommandController.h"
#include "web/HeadScan.h"

namespace tarvel::web_server {
namespace {

/// Seconds: about the time a large request takes to be worked on.
constexpr const char* kRetryAfter = "2";
/// The most of the request's own text a refusal quotes.
constexpr std::size_t kQuotedBytes = 64;

}  // namespace

HttpReply refusalReply(int status, std::string why) {
    auto reply = HttpReply::withStatus(status);
    reply.body = std::move(why);
    reply.fields.add("Content-Type", "text/plain");
    reply.fields.add("X-Content-Type-Options", "nosniff");
    return reply;
}

std::string quotedForReply(std::string_view text) {
    std::string shown = "'";
    for (const char c : text.substr(0, kQuotedBytes)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += c;
        } else if (byte >= 0x80) {
            shown += '?';
        }
    }
    shown += '\'';
    if (text.size() > kQuotedBytes) shown += "...";
    return shown;
}

namespace {

HttpReply retryLater(std::string why) {
    auto reply = refusalReply(503, std::move(why));
    reply.fields.add("Retry-After", kRetryAfter);
    return reply;
}

}  // namespace

HttpReply busy() { return retryLater("The server is busy; try again in a moment"); }

HttpReply stopping() { return retryLater("The server is stopping; try again in a moment"); }

HttpReply headTooLarge(bool tooManyFields) {
    if (tooManyFields) {
        return refusalReply(431, "Request head of more than " + std::to_string(HeadScan::kMaxFields) + " header lines");
    }
    return refusalReply(431, "Request head larger than " + std::to_string(HeadScan::kMaxBytes >> 10) + " KiB");
}

HttpReply targetTooLong() {
    return refusalReply(414, "Request target longer than " + std::to_string(HeadScan::kMaxBytes >> 10) + " KiB");
}

HttpReply unreadableHead(const std::string& what) { return refusalReply(400, "Request head not readable: " + what); }

HttpReply versionNotSupported() { return refusalReply(505, "HTTP version not supported: only HTTP/1.0 and HTTP/1.1"); }

HttpReply bodyTooLarge() {
    return refusalReply(413, "Request body larger than " + std::to_string(CommandController::kMaxBodyBytes >> 20) + " MiB");
}

HttpReply unreadableBody(const std::string& what) { return refusalReply(400, "Request body not readable: " + what); }

}  // namespace tarvel::web_server
