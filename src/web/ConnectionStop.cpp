#include "web/Connection.h"

// How a connection meets the end of its server: a request begun is finished, one with nothing of
// a request come goes to the next server where the system lets its socket go, the rest close.

#include <atomic>
#include <cstdint>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/ConnectionSocket.h"
#include "platform/ListeningSocket.h"
#include "web/Refusals.h"

namespace tarvel::web_server {
namespace {

namespace net = boost::asio;
using ErrorCode = boost::system::error_code;
using Clock = TrackedConnection::Clock;
using Phase = TrackedConnection::Phase;

/// Whether a socket can leave its loop for another server's: as the system says, and false once
/// it has refused one all the same.
std::atomic<bool>& socketsMoveFlag() {
    static std::atomic<bool> move{platform::socketsChangeLoops()};
    return move;
}

}  // namespace

bool socketsMove() { return socketsMoveFlag().load(std::memory_order_relaxed); }

void Connection::stop(Clock::time_point at) {
    net::post(executor, [self = shared_from_this(), at] { self->stopNow(at); });
}

void Connection::stopNow(Clock::time_point at) {
    if (closed) return;
    stopAt = at;
    if (phase() == Phase::WORKING) return;  // answered once its command is done
    // A reply under way may take the stop grace.
    if (writer.active()) return expireAt(replyDeadline(Clock::now()));
    // A request begun is read on, held to the drain deadline as well as its own.
    if (requestBegun()) return expireAt(deadline);
    // The read under way may have taken bytes from the system already, its completion not yet
    // run: what its cancel brings back decides.
    if (headReadPending) {
        stopOnRead = true;
        ErrorCode ignored;
        socket.cancel(ignored);
        return;
    }
    close();
}

void Connection::onStopRead(const ErrorCode& error) {
    stopOnRead = false;
    if (buffer.size() == 0 || (error && error != net::error::operation_aborted)) return close();
    expireAt(deadline);
    takeHead();
}

// Only a connection whose head's read is pending with nothing of a request come, read or held by
// the system, can go: its read is cancelled first, and what the read brings back decides (bytes
// taken from the system in the meantime mean the request has begun here). What comes after that
// waits in the system for the next server.
void Connection::handOver(std::shared_ptr<HandedConnections> to, Clock::duration grace) {
    net::post(executor, [self = shared_from_this(), to = std::move(to), grace]() mutable {
        if (self->closed) return;
        ErrorCode error;
        const bool nothingCame = self->buffer.size() == 0 && self->socket.available(error) == 0 && !error;
        if (!self->headReadPending || !nothingCame || !socketsMove()) return self->stopAfter(to, grace);
        self->handOff = std::move(to);
        self->handOffGrace = grace;
        ErrorCode ignored;
        self->socket.cancel(ignored);
    });
}

void Connection::onHandOverRead(const ErrorCode& error) {
    auto to = std::exchange(handOff, nullptr);
    const bool cancelled = !error || error == net::error::operation_aborted;
    if (cancelled && buffer.size() == 0 && moveTo(*to)) return;
    if (!cancelled) return close();
    // Begun here, or on a system whose sockets cannot move: read on, then stopped as at any stop.
    takeHead();
    stopAfter(std::move(to), handOffGrace);
}

bool Connection::moveTo(HandedConnections& to) {
    ErrorCode error;
    const auto native = socket.release(error);
    if (error) {
        // Refused where the system said it could: the connections stay, and are stopped, from now on.
        socketsMoveFlag() = false;
        return false;
    }
    to.add(platform::HeldSocket(static_cast<std::intptr_t>(native)));
    close();  // what it held beside the socket
    return true;
}

void Connection::stopAfter(std::shared_ptr<HandedConnections> to, Clock::duration grace) {
    if (closed) return;
    if (grace <= Clock::duration::zero()) {
        if (socketsMove()) nextServer = std::move(to);
        return stopNow(Clock::now());
    }
    auto wait = std::make_shared<net::steady_timer>(executor, grace);
    wait->async_wait([self = shared_from_this(), wait, to = std::move(to)](const ErrorCode&) mutable {
        self->handOver(std::move(to), Clock::duration::zero());
    });
}

bool Connection::reading() const {
    const auto now = phase();
    return now == Phase::HEAD || now == Phase::IDLE || now == Phase::TRANSFER || now == Phase::WAITING;
}

bool Connection::requestBegun() {
    if (!reading()) return false;
    if (phase() == Phase::TRANSFER || phase() == Phase::WAITING || buffer.size() != 0) return true;
    // What the system holds has arrived as well, only not been read yet.
    ErrorCode error;
    return socket.available(error) != 0;
}

Connection::Clock::time_point Connection::drainEnd() const {
    return stopAt ? *stopAt + serving.limits.drainDeadline : Clock::time_point::max();
}

// The read or the wait for room under way is let go: its completion finds `answeredAtStop`.
void Connection::answerAtStop() {
    answeredAtStop = true;
    intake.cancel();
    headShare = {};
    ErrorCode ignored;
    socket.cancel(ignored);
    refuse(stopping());
}

}  // namespace tarvel::web_server
