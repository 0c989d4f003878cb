#pragma once
// One accepted connection of the web server, as a chain of asynchronous steps. It lives on the
// one thread of the loop it was given at its accept: nothing blocks, and nothing but that thread
// touches its state (a command's job carries its own inputs to a command thread, and its reply
// comes back through the loop). Each step sets the connection's one deadline for its phase and
// names the next one in its completion:
//
//   readHead -> takeHead <-> askHeadRoom
//     -> onHead -> refuse (the guard's refusal) ----------------------------------> writeReply
//               -> serveFile (GET or HEAD: a file opened, read as it goes) -------> writeReply
//               -> startBody (POST "/rpc") -> waitForBody <-> askRoom -> readPiece -> bodyWhole
//                  -> runCommand (on a command thread, or at once) -> onReply ----> writeReply
//   writeReply -> writeSome <-> onWritten -> replyDone -> readHead (kept alive)
//                          -> sendFile (a file with its head, where the system can)
//                                                      or (linger ->) close
//   stop -> close (nothing of a request read) / reading on, held to the drain deadline
//     -> answerAtStop (the deadline passed before the request was whole: 503) -> writeReply
//   handOver -> (the head's read cancelled) onHandOverRead -> moveTo (nothing read: the socket
//     released to the next server) / as stop, and moveTo after the reply when kept alive
//
// The connection keeps the phases, the deadline and the hand-offs between them; the body's
// intake against the memory budget (BodyIntake) and the reply's writer (ReplyWriter) are parts it
// owns, each with its own state.
//
// - the head must arrive within the head deadline of the accept, or of the reply before it on a
//   kept-alive connection (the idle deadline). It is read into the limits' headRoom; a longer one
//   waits for room from the heads' budget meanwhile. One beyond HeadScan's limits is answered 431.
//   Once parsed, the head is held once, its fields only as long as the request's checks and route
//   need them;
// - a POST "/rpc" body is read in pieces into room the memory budget has granted for what has
//   arrived: while the budget has none, the body is simply not read further. A body or reply
//   is held to its pace (TransferPace);
// - its command runs on a command thread; the reply comes back here, takes its room (or becomes
//   a 503 with Retry-After) and is written in pieces, a file's read from the disk as it goes;
// - a reply that says "Connection: close" (HTTP/1.0, the client's wish, a refusal) ends the
//   connection; where the client may still be sending (it did not ask for the end, a body was not
//   taken, bytes are unread) a short lingering read comes first, so that what it still sends does
//   not reset the reply;
// - once the serving stops, a request at work is answered and a reply under way goes on for the
//   stop grace; a request that has begun to arrive (bytes of its head read or waiting in the
//   system, a body to come or waiting for room) is read on and served as before, but must arrive
//   whole within the drain deadline of the stop, or is answered 503 with Retry-After then. Every
//   one of them ends its connection after its reply; a connection with nothing of a request is
//   closed at once. At a stop that hands the listener to the next server (handOver), a
//   connection with nothing of a request read goes to that server instead, bytes the system
//   holds for it included, and one kept alive goes there after its reply.
//
// For the connection layer only (HttpServer.cpp): it brings in Beast.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>

#include "web/BodyIntake.h"
#include "web/CommandThreads.h"
#include "web/HandedConnections.h"
#include "web/ConnectionTable.h"
#include "web/HeadScan.h"
#include "web/HttpMessage.h"
#include "web/LongCommandShare.h"
#include "web/RequestGuard.h"
#include "web/ReplyWriter.h"
#include "web/RequestMemory.h"
#include "web/Routes.h"
#include "web/ServingLimits.h"

namespace tarvel::web_server {

/// What the connections of one server share; it outlives them.
struct ServingContext {
    const ServingLimits& limits;
    RequestMemory& memory;
    RequestMemory& heads;  ///< the heads' budget
    ConnectionTable& table;
    CommandThreads& commands;
    LongCommandShare& longCommands;
    const Routes& routes;
    const RequestGuard& guard;
    /// After each command, on its thread: whether the serving goes on; the stop condition is
    /// looked at.
    std::function<bool()> afterCommand;
    /// Any thread: whether a stop now hands the connections to the next server (a reload).
    std::function<bool()> handsOver;
};

/// Whether a connection's socket can leave its loop for the next server's: as the system says,
/// and false from the first it refused on. Any thread.
bool socketsMove();

class Connection final : public TrackedConnection, public std::enable_shared_from_this<Connection> {
public:
    Connection(boost::asio::ip::tcp::socket client, ServingContext& serving);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// Begins with the first head (HEAD), or, taken over from another server with its client
    /// kept alive, with the next one (IDLE); once the table has the connection.
    void start(Phase phase = Phase::HEAD);
    void evict() override;
    void stop(Clock::time_point at) override;
    void handOver(std::shared_ptr<HandedConnections> to, Clock::duration grace) override;

private:
    using Step = void (Connection::*)();

    void stopNow(Clock::time_point at);
    /// handOver() once the head's read has come back from its cancel.
    void onHandOverRead(const boost::system::error_code& error);
    /// stopNow() once the head's read has come back from its cancel: bytes it took mean a request
    /// has begun.
    void onStopRead(const boost::system::error_code& error);
    /// Releases the socket to `to`; false where the system cannot (it then stays here).
    bool moveTo(HandedConnections& to);
    /// At a hand-over, for a connection that is not handed over: stopped after `grace`, or handed
    /// over then if it waits for a request by that time.
    void stopAfter(std::shared_ptr<HandedConnections> to, Clock::duration grace);
    void readHead(Clock::time_point until, Phase phase);
    /// Looks at what has come of the head, and reads on while it is not whole.
    void takeHead();
    void askHeadRoom();
    void onHeadRoom(std::size_t room, bool given);
    void onHead();
    void serveFile();
    /// `continueAsked`: "Expect: 100-continue".
    void startBody(bool continueAsked);
    void waitForBody();
    void onBodyBytes(boost::system::error_code error);
    /// Room for `capacity` bytes of body in all, then `next`.
    void askRoom(std::size_t capacity, Step next);
    void onRoom(Step next, bool given);
    void sendContinue();
    void readPiece();
    void onPiece(boost::system::error_code error, std::size_t room);
    void bodyFailed(const boost::system::error_code& error);
    void bodyWhole();
    void runCommand();
    void onReply(HttpReply reply, std::optional<LongCommandShare::Place> place);
    /// Answers with `reply` and ends the connection after it.
    void refuse(HttpReply reply);
    void writeReply(HttpReply reply);
    void writeSome();
    /// The head, then the file's bytes from the file to the socket.
    void sendFile();
    /// sendFile() again once the socket takes more.
    void waitToSend();
    void onWritten(boost::system::error_code error, std::size_t bytes);
    void replyDone();
    /// Whether the client may still be sending when its connection ends after a reply: it did not
    /// ask for the end itself, a body was not taken, or bytes are still unread.
    bool mayStillSend();
    void linger(Clock::time_point until);
    void lingerRead(Clock::time_point until, std::size_t discarded);
    void close();
    /// Whether a request is still being read (its head, its body, or room for either).
    bool reading() const;
    /// Whether, at a stop, something of a request has arrived: read, or held by the system.
    bool requestBegun();
    /// The latest time a request begun must be whole once the serving has stopped; never before.
    Clock::time_point drainEnd() const;
    /// The drain deadline has passed with the request still being read: it is answered 503.
    void answerAtStop();
    /// The latest time for the next bytes of the reply under way.
    Clock::time_point replyDeadline(Clock::time_point now) const;
    /// The connection closes at `at` (never: Clock::time_point::max()) unless a step sets another
    /// time first.
    void expireAt(Clock::time_point at);
    void onExpiry(unsigned mine, const boost::system::error_code& error);

    ServingContext& serving;
    const boost::asio::any_io_executor executor;  ///< the loop's
    boost::asio::ip::tcp::socket socket;
    boost::asio::steady_timer timer;  ///< expires at `deadline`, or before it and looks again
    Clock::time_point deadline = Clock::time_point::max();
    unsigned timerGeneration = 0;
    bool timerPending = false;
    boost::beast::flat_buffer buffer;
    std::optional<boost::beast::http::request_parser<boost::beast::http::buffer_body>> parser;
    HeadScan scan;
    std::size_t headRoom = 0;  ///< what the buffer may hold of the head
    RequestMemory::Share headShare;
    std::unique_ptr<boost::beast::http::response<boost::beast::http::empty_body>> interim;
    HttpRequest request;
    BodyIntake intake;
    ReplyWriter writer;
    Clock::time_point accepted;
    std::optional<Clock::time_point> stopAt;
    bool keepAlive = false;
    bool closeAfter = false;
    bool clientCloses = false;  ///< the request asked for the end after its reply
    bool closed = false;
    /// answerAtStop() took over: what the request's reading still had under way is dropped.
    bool answeredAtStop = false;
    bool headReadPending = false;
    /// Set while the head's read is cancelled for a hand-over.
    std::shared_ptr<HandedConnections> handOff;
    Clock::duration handOffGrace{};
    /// Set while the head's read is cancelled at a stop.
    bool stopOnRead = false;
    /// Where it goes once its reply is written, when the stop met it at work.
    std::shared_ptr<HandedConnections> nextServer;
};

}  // namespace tarvel::web_server
