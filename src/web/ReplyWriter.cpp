#include "web/ReplyWriter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/message.hpp>

#include "platform/ConnectionSocket.h"
#include "platform/FolderFile.h"
#include "web/HttpDate.h"
#include "web/Routes.h"

namespace tarvel::web_server {

namespace http = boost::beast::http;

struct ReplyWriter::Outgoing {
    http::response<http::buffer_body> message;
    Serializer serializer{message};
    std::string text;
    std::optional<FileBody> file;
    bool headOnly = false;
    bool wantsBody = true;
    bool byKernel = false;  ///< the head and the file's bytes go by sendHead() and sendFile()
};

ReplyWriter::ReplyWriter(const ServingLimits& limits, PiecePool& pieces) : pieces(&pieces), pace(limits) {}

ReplyWriter::~ReplyWriter() = default;

void ReplyWriter::hold(std::optional<LongCommandShare::Place> held) { place = std::move(held); }

bool ReplyWriter::takeRoom(RequestMemory& memory, std::size_t bytes) {
    share = {};
    return !memory.isLarge(bytes) || memory.takeReply(share, bytes);
}

void ReplyWriter::begin(HttpReply reply, unsigned version, bool keepAlive, bool headOnly, Clock::time_point now) {
    out = std::make_unique<Outgoing>();
    auto& message = out->message;
    // The server's own version, whatever the client's (RFC 9110 2.5).
    message.version(11);
    message.result(static_cast<unsigned>(reply.status));
    message.set(http::field::date, currentHttpDate());
    for (const auto& [name, value] : reply.fields.list) message.insert(name, value);
    message.keep_alive(keepAlive);
    // An HTTP/1.0 client keeps its connection only when told so.
    if (version < 11 && keepAlive) message.set(http::field::connection, "keep-alive");
    if (reply.file) {
        message.content_length(reply.file->size());
        out->byKernel = !headOnly && reply.file->size() > PiecePool::kSmallBytes && platform::OpenFile::sendsToSockets();
        // The head alone first: the serializer is not asked for the body.
        if (out->byKernel) out->serializer.split(true);
        out->file = std::move(reply.file);
    } else {
        message.content_length(reply.body.size());
        out->text = std::move(reply.body);
    }
    out->headOnly = headOnly;
    pace.start(now);
}

ReplyWriter::Serializer* ReplyWriter::next() {
    if (out->wantsBody) {
        out->wantsBody = false;
        if (!fill()) return nullptr;
    }
    return &out->serializer;
}

bool ReplyWriter::fill() {
    auto& piece = out->message.body();
    piece.data = nullptr;
    piece.size = 0;
    piece.more = false;
    if (out->headOnly) return true;
    if (!out->file) {
        if (!out->text.empty()) {
            piece.data = out->text.data();
            piece.size = out->text.size();
        }
        return true;
    }
    if (out->byKernel) {
        piece.more = true;
        return true;
    }
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(out->file->remaining(), PiecePool::kLargeBytes));
    if (!filePiece || filePiece.size() < wanted) {
        pieces->give(std::move(filePiece));
        filePiece = pieces->take(wanted);
    }
    const auto got = out->file->next(filePiece.data(), filePiece.size());
    if (!got) return false;
    if (*got != 0) piece.data = filePiece.data();
    piece.size = *got;
    piece.more = out->file->remaining() != 0;
    return true;
}

void ReplyWriter::wrote(std::size_t bytes, bool wantsBody) {
    pace.advance(bytes);
    if (wantsBody) out->wantsBody = true;
}

bool ReplyWriter::sendsFile() const { return out->byKernel; }

bool ReplyWriter::headSent() const { return out->serializer.is_header_done(); }

std::optional<std::size_t> ReplyWriter::sendHead(std::intptr_t socket) {
    // The head's lines, as the serializer has them (a few more than its fields).
    std::array<platform::SendPiece, 32> lines;
    std::size_t count = 0;
    boost::system::error_code error;
    out->serializer.next(error, [&](boost::system::error_code&, const auto& buffers) {
        for (const auto line : boost::beast::buffers_range_ref(buffers)) {
            if (count == lines.size()) break;
            lines[count++] = {line.data(), line.size()};
        }
    });
    if (error) return std::nullopt;
    std::size_t sent = 0;
    if (const auto failed = platform::sendAhead(socket, lines.data(), count, sent)) {
        if (failed == std::errc::resource_unavailable_try_again) return 0;
        return std::nullopt;
    }
    out->serializer.consume(sent);
    pace.advance(sent);
    return sent;
}

std::optional<std::size_t> ReplyWriter::sendFile(std::intptr_t socket, std::size_t most) {
    const auto sent = out->file->sendTo(socket, most);
    if (sent) pace.advance(*sent);
    return sent;
}

bool ReplyWriter::done() const {
    if (out->byKernel) return headSent() && out->file->remaining() == 0;
    return out->serializer.is_done();
}

bool ReplyWriter::finish() {
    // A file went out piece by piece and left nothing behind; a large text did.
    const bool large = !out->file && out->text.size() >= kReturnMemoryAfterBytes;
    out.reset();
    pieces->give(std::move(filePiece));
    release();
    return large;
}

void ReplyWriter::release() {
    share = {};
    place.reset();
}

ReplyWriter::Clock::time_point ReplyWriter::deadline(Clock::time_point now,
                                                     const std::optional<Clock::time_point>& stopAt,
                                                     Clock::duration grace) const {
    const auto byPace = pace.deadline(now);
    if (!stopAt) return byPace;
    return std::min(byPace, std::max(*stopAt, pace.since()) + grace);
}

}  // namespace tarvel::web_server
