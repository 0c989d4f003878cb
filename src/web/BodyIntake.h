#pragma once
// A POST body's intake against the memory budget: the text as it arrives, the room the budget
// has granted for it, and the body's own pace. Room is asked for only as bytes come, grown by
// doubling up to the announced length; a large body's share is asked of the budget, and while the
// budget has none the connection simply reads no further (the time held back does not count
// against the client's pace). Once whole, the body holds what its work will cost instead.
//
// It does no I/O: its connection reads into the piece it points to and says what came. One
// owner, on its loop's thread; the budget's answers come back through that loop.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "web/RequestMemory.h"
#include "web/ServingLimits.h"
#include "web/TransferPace.h"

namespace tarvel::web_server {

class BodyIntake {
public:
    using Clock = std::chrono::steady_clock;
    /// The budget's answer, on the loop: whether the room came (false: the budget closed).
    using Answer = std::function<void(bool given)>;

    /// The most of a body read at a time.
    static constexpr std::size_t kPieceBytes = 64u << 10;

    /// Answers come back through `loop`.
    BodyIntake(RequestMemory& memory, const ServingLimits& limits, boost::asio::any_io_executor loop);

    /// A body of at most `limit` bytes begins to arrive at `now`.
    void begin(std::size_t limit, Clock::time_point now);
    /// Nothing of a body yet: the next request may have none.
    void reset();

    /// Room for `capacity` bytes of the body in all: true when it is there; otherwise the budget
    /// is asked and `answer` comes once it has room, unless asked again or cancelled first.
    /// Each `answer` keeps the intake's owner alive.
    bool room(std::size_t capacity, Answer answer);
    /// Where the next bytes go: up to kPieceBytes of the room granted.
    struct Piece {
        char* data;
        std::size_t size;
    };
    Piece piece();
    /// `got` bytes of the piece came.
    void took(std::size_t got);
    /// The whole body, taken out.
    std::string take();
    /// The room the work on `body` takes: true when it needs none (a small body, its share given
    /// back); otherwise `answer` comes once the budget has room for it.
    bool workRoom(const std::string& body, Answer answer);
    /// The share given back; an answer still to come is dropped.
    void cancel();

    std::size_t limit() const { return most; }
    std::size_t received() const { return arrived; }
    /// The latest time for the next bytes, for a wait that starts `now`.
    Clock::time_point deadline(Clock::time_point now) const { return pace.deadline(now); }

private:
    /// Makes the share hold `bytes`, `toCome` still to arrive; the answer through the loop.
    void resize(std::size_t bytes, std::size_t toCome, Answer answer);

    RequestMemory& memory;
    const boost::asio::any_io_executor loop;
    RequestMemory::Share share;
    unsigned generation = 0;  ///< of the budget's answers: a later ask or a cancel drops the earlier
    std::string text;
    std::size_t arrived = 0;
    std::size_t granted = 0;  ///< bytes the budget has room for
    std::size_t most = 0;
    TransferPace pace;
    Clock::time_point heldSince{};
};

}  // namespace tarvel::web_server
