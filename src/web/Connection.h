#pragma once
// One accepted connection of the web server, as a chain of asynchronous steps on its own strand;
// nothing blocks and nothing but the strand touches its state. Each step arms the stream's
// deadline for its phase and names the next one in its completion:
//
//   readHead -> (guard) -> waitForBody <-> askRoom -> readPiece -> bodyWhole -> runCommand
//            -> writeReply -> readHead (kept alive) or (linger ->) close
//
// - the head must arrive within the head deadline of the accept, or of the reply before it on a
//   kept-alive connection (the idle deadline); it is read with a size limit;
// - a POST "/rpc" body is read in pieces into room the memory budget has granted for what has
//   arrived: while the budget has none, the body is simply not read further. A body or reply
//   is held to its pace (TransferPace);
// - its command runs on a command thread; the reply comes back here, takes its room (or becomes
//   a 503 with Retry-After) and is written in pieces, a file's read from the disk as it goes;
// - a reply that says "Connection: close" (HTTP/1.0, the client's wish, a refusal) ends the
//   connection; where the client may still be sending (it did not ask for the end, a body was not
//   taken, bytes are unread) a short lingering read comes first, so that what it still sends does
//   not reset the reply.
//
// For the connection layer only (HttpServer.cpp): it brings in Beast.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>

#include "web/CommandThreads.h"
#include "web/ConnectionTable.h"
#include "web/HttpMessage.h"
#include "web/HttpServer.h"
#include "web/LongCommandShare.h"
#include "web/RequestGuard.h"
#include "web/RequestMemory.h"
#include "web/ServingLimits.h"
#include "web/TransferPace.h"

namespace tarvel::web_server {

/// What the connections of one server share; it outlives them.
struct ServingContext {
    const ServingLimits& limits;
    RequestMemory& memory;
    ConnectionTable& table;
    CommandThreads& commands;
    LongCommandShare& longCommands;
    const Routes& routes;
    const RequestGuard& guard;
    /// After each command, on its thread: whether the serving goes on; the stop condition is
    /// looked at.
    std::function<bool()> afterCommand;
};

class Connection final : public TrackedConnection, public std::enable_shared_from_this<Connection> {
public:
    Connection(boost::asio::ip::tcp::socket socket, ServingContext& serving);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// Begins with the first head; once the table has the connection.
    void start();
    void evict() override;
    void stop(Clock::time_point at) override;

private:
    struct Outgoing;
    using Step = void (Connection::*)();

    void readHead(Clock::time_point deadline, Phase phase);
    void onHead(const boost::system::error_code& error);
    void serveFile();
    void startBody();
    void waitForBody();
    void onBodyBytes(boost::system::error_code error);
    /// Room for `capacity` bytes of body in all, then `next`.
    void askRoom(std::size_t capacity, Step next);
    void onRoom(unsigned mine, std::size_t capacity, Step next, bool given);
    void sendContinue();
    void readPiece();
    void onPiece(boost::system::error_code error, std::size_t room);
    void bodyFailed(const boost::system::error_code& error);
    void bodyWhole();
    /// The routes' reply to the request's body; on a command thread, or on the connection's own
    /// for a command that answers at once.
    HttpReply command(const std::function<bool()>& mayRunLong);
    void runCommand();
    void onReply(HttpReply reply, std::optional<LongCommandShare::Place> place);
    void refuse(int status);
    void writeReply(HttpReply reply);
    void writeSome();
    void onWritten(boost::system::error_code error, std::size_t bytes);
    void replyDone();
    /// Whether the client may still be sending when its connection ends after a reply: it did not
    /// ask for the end itself, a body was not taken, or bytes are still unread.
    bool mayStillSend();
    void linger(Clock::time_point until);
    void lingerRead(Clock::time_point until, std::size_t discarded);
    void close();
    /// The latest time for the next bytes of the reply under way.
    Clock::time_point replyDeadline(Clock::time_point now) const;
    /// Closes the connection at `deadline` unless the write under way ends first (or the next one
    /// arms it anew).
    void armWrite(Clock::time_point deadline);
    void disarmWrite();

    ServingContext& serving;
    boost::beast::tcp_stream stream;
    boost::beast::flat_buffer buffer;
    std::optional<boost::beast::http::request_parser<boost::beast::http::buffer_body>> parser;
    std::unique_ptr<boost::beast::http::response<boost::beast::http::empty_body>> interim;
    std::unique_ptr<Outgoing> out;
    std::unique_ptr<boost::asio::steady_timer> writeTimer;  ///< the deadline of the write under way
    std::unique_ptr<char[]> filePiece;  ///< a file reply's piece, kept for the next while small
    std::size_t pieceBytes = 0;
    HttpRequest request;
    std::string body;
    std::size_t received = 0;  ///< of the body
    std::size_t granted = 0;   ///< bytes of body the budget has room for
    std::size_t limit = 0;     ///< of the body
    unsigned grantGeneration = 0;
    unsigned writeGeneration = 0;
    RequestMemory::Share share;
    std::optional<LongCommandShare::Place> longPlace;
    TransferPace pace;
    Clock::time_point accepted;
    Clock::time_point heldSince{};
    std::optional<Clock::time_point> stopAt;
    bool keepAlive = false;
    bool closeAfter = false;
    bool clientCloses = false;  ///< the request asked for the end after its reply
    bool closed = false;
};

}  // namespace tarvel::web_server
