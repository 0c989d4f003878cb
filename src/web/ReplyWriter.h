#pragma once
// A reply as it goes out: its head, then its text or its file's pieces, read from the disk as
// they go, each at the client's pace (TransferPace). What the reply holds meanwhile, its share of
// the memory budget and its place among the long commands, goes with it when it is done.
//
// A file's piece is as large as what it carries; up to kKeptPieceBytes it stays for the next
// reply (a small file's piece, taken and given back at each reply, costs the allocator fresh
// pages again and again), a larger one goes with its reply, so that idle connections at the bound
// hold little.
//
// It does no I/O: its connection writes what the serializer gives. One owner, one thread.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/serializer.hpp>

#include "web/HttpMessage.h"
#include "web/LongCommandShare.h"
#include "web/RequestMemory.h"
#include "web/ServingLimits.h"
#include "web/TransferPace.h"

namespace tarvel::web_server {

class ReplyWriter {
public:
    using Clock = std::chrono::steady_clock;
    using Serializer = boost::beast::http::response_serializer<boost::beast::http::buffer_body>;

    /// The most of a file sent at a time.
    static constexpr std::size_t kPieceBytes = 64u << 10;
    static constexpr std::size_t kKeptPieceBytes = 4u << 10;

    explicit ReplyWriter(const ServingLimits& limits);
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
    std::unique_ptr<char[]> filePiece;
    std::size_t pieceBytes = 0;
    TransferPace pace;
    RequestMemory::Share share;
    std::optional<LongCommandShare::Place> place;
};

}  // namespace tarvel::web_server
