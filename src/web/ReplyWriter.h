#pragma once
// A reply as it goes out: its head, then its text or its file's pieces, read from the disk as
// they go, each at the client's pace (TransferPace). What the reply holds meanwhile, its share of
// the memory budget and its place among the long commands, goes with it when it is done.
//
// A small file (up to PiecePool::kSmallBytes) is read whole into a piece of its loop's pool and
// goes out with its head in one write; a larger one, where the system can, goes from the file to
// the socket in the kernel once its head is out (sendFile), elsewhere in pieces of the pool read
// as they go. A piece goes back to the pool once its reply is written, so that an idle connection
// holds none.
//
// It does no I/O of its own but the kernel's sending: its connection writes what the serializer
// gives. One owner, one thread: its loop's.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/serializer.hpp>

#include "web/HttpMessage.h"
#include "web/LongCommandShare.h"
#include "web/PiecePool.h"
#include "web/RequestMemory.h"
#include "web/ServingLimits.h"
#include "web/TransferPace.h"

namespace tarvel::web_server {

class ReplyWriter {
public:
    using Clock = std::chrono::steady_clock;
    using Serializer = boost::beast::http::response_serializer<boost::beast::http::buffer_body>;

    /// `pieces`: its loop's, which outlives it.
    ReplyWriter(const ServingLimits& limits, PiecePool& pieces);
    ~ReplyWriter();
    ReplyWriter(const ReplyWriter&) = delete;
    ReplyWriter& operator=(const ReplyWriter&) = delete;

    /// Holds `place` until the reply to come is done.
    void hold(std::optional<LongCommandShare::Place> place);
    /// Room in `memory` for a text of `bytes` made already: false when a large one finds none (it
    /// never waits: it would hold its memory outside the budget meanwhile).
    bool takeRoom(RequestMemory& memory, std::size_t bytes);

    /// `reply` to a request of HTTP `version` begins at `now`; `keepAlive`: the connection stays
    /// open after it; `headOnly`: its body is not sent (HEAD).
    void begin(HttpReply reply, unsigned version, bool keepAlive, bool headOnly, Clock::time_point now);
    /// Whether a reply is under way.
    bool active() const { return out != nullptr; }
    /// What goes out next, with the next piece of the body in place when it wants one; nullptr: the
    /// file was cut since it was opened, and the connection ends short of the length promised.
    Serializer* next();
    /// Whether the reply goes by sendHead() and sendFile() (not next()).
    bool sendsFile() const;
    /// Whether sendHead() is done and the file's bytes go by sendFile() now.
    bool headSent() const;
    /// Sends what `socket` (connected, non-blocking) takes now of the head, held back for the
    /// file's first bytes to join it in one segment: their count, 0 when the socket takes none now;
    /// nothing when the socket failed.
    std::optional<std::size_t> sendHead(std::intptr_t socket);
    /// Sends up to `most` of the file's bytes from the file to `socket` (connected, non-blocking):
    /// their count, 0 when the socket takes none now; nothing when the file was cut since it was
    /// opened (the connection ends short of the length promised) or the socket failed.
    std::optional<std::size_t> sendFile(std::intptr_t socket, std::size_t most);
    /// `bytes` went out; `wantsBody`: the serializer asks for the next piece.
    void wrote(std::size_t bytes, bool wantsBody);
    bool done() const;
    /// The reply has gone; what it held is given back. Whether it left a large text behind.
    bool finish();
    /// What it holds given back, on a close (the reply itself stays for what writes it still).
    void release();

    /// The latest time for the next bytes, for a wait that starts `now`; once the serving stops
    /// at `stopAt`, within `grace` of it or of the reply's start, whichever is later.
    Clock::time_point deadline(Clock::time_point now, const std::optional<Clock::time_point>& stopAt,
                               Clock::duration grace) const;

private:
    struct Outgoing;

    /// Puts the next piece of the body in place; false: the file was cut.
    bool fill();

    std::unique_ptr<Outgoing> out;
    PiecePool* pieces;
    /// Held by a reply only while it is written (a close leaves it to the allocator: a write may
    /// still use it, and the writer may go on another thread).
    PiecePool::Piece filePiece;
    TransferPace pace;
    RequestMemory::Share share;
    std::optional<LongCommandShare::Place> place;
};

}  // namespace tarvel::web_server
