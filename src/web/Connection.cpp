#include "web/Connection.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <utility>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include "base/Loggers.h"
#include "platform/FreeMemory.h"
#include "web/CommandController.h"
#include "web/PiecePool.h"
#include "web/Refusals.h"
#include "web/RequestLog.h"

namespace tarvel::web_server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using ErrorCode = boost::system::error_code;
using Clock = TrackedConnection::Clock;
using Phase = TrackedConnection::Phase;

/// What the buffer may hold once the head is read: the next head's bytes and a body's.
constexpr std::size_t kBufferBytes = HeadScan::kMaxBytes + (64u << 10);
/// The first read of a head: a kept-alive connection waits for its next one with no more.
constexpr std::size_t kHeadReads = 512;
/// What the buffer of a connection takes in at a time from a body's client.
constexpr std::size_t kBodyReads = 16u << 10;
/// How far a connection closed after its reply still reads what its client sends.
constexpr std::size_t kLingerBytes = 1u << 20;
/// What one turn of a file's sending moves at most before other connections of the loop have
/// theirs: the socket's whole buffer, about.
constexpr std::size_t kFileTurnBytes = 1u << 20;

/// The pieces of a loop's file replies, kept as long as the loop (an asio service of its own).
class LoopPieces final : public net::execution_context::service {
public:
    using key_type = LoopPieces;
    static inline net::execution_context::id id;

    explicit LoopPieces(net::execution_context& loop) : service(loop) {}
    PiecePool pool;

private:
    void shutdown() override {}
};

PiecePool& piecesOf(const net::any_io_executor& executor) {
    return net::use_service<LoopPieces>(net::query(executor, net::execution::context)).pool;
}

// A request the parser could not take: answered 400. Anything else that ends a read (the client
// gone, a deadline, a close) ends the connection without a reply.
bool isMalformed(const ErrorCode& error) {
    return error.category() == http::make_error_code(http::error::bad_target).category() &&
           error != http::error::end_of_stream && error != http::error::partial_message;
}

void logRequestError(const std::string& method, const std::string& target, const std::string& what) {
    zef_server::loggers::webServer()->error(
        fmt::format("Request error: {} {}: {}", escapeForLog(method), escapeForLog(target), what));
}

/// What `route` answers, or 500 when it throws: its text goes to the log, never to the client.
template <typename Route>
HttpReply answerOf(const std::string& method, const std::string& target, Route&& route) {
    try {
        return route();
    } catch (const std::exception& e) {
        logRequestError(method, target, e.what());
    } catch (...) {
        logRequestError(method, target, "unknown exception");
    }
    return HttpReply::withStatus(500);
}

/// A command's work, wherever it runs: the routes' reply to `body` of the request `method`
/// `target`. It reads nothing of its connection.
HttpReply commandReply(const ServingContext& serving, const std::string& method, const std::string& target,
                       std::string body, const std::function<bool()>& mayRunLong) {
    auto reply = answerOf(method, target, [&] { return serving.routes.rpc(std::move(body), mayRunLong); });
    // Once the serving has ended ("terminate", or this command itself) the connection ends with
    // the reply, but where the next server takes it over (a reload).
    if (!serving.afterCommand() && !(socketsMove() && serving.handsOver())) reply.close = true;
    return reply;
}

}  // namespace

Connection::Connection(net::ip::tcp::socket client, ServingContext& serving)
    : serving(serving),
      executor(client.get_executor()),
      socket(std::move(client)),
      timer(executor),
      buffer(kBufferBytes),
      intake(serving.memory, serving.limits, executor),
      writer(serving.limits, piecesOf(executor)),
      accepted(Clock::now()) {
    enter(Phase::HEAD, accepted);  // for the table, before the first step runs
}

Connection::~Connection() { serving.table.remove(*this); }

void Connection::start(Phase phase) {
    net::dispatch(executor, [self = shared_from_this(), phase] {
        if (phase == Phase::IDLE) return self->readHead(Clock::now() + self->serving.limits.idleDeadline, phase);
        self->readHead(self->accepted + self->serving.limits.headDeadline, Phase::HEAD);
    });
}

// Chosen a while ago, maybe: whether it may be closed is judged from what it does now.
void Connection::evict() {
    net::post(executor, [self = shared_from_this()] {
        if (!self->closed && ConnectionTable::mayClose(*self, Clock::now())) self->close();
    });
}

// The expiry closes the connection by close(), which cancels what is pending before the socket
// closes: under wine a send waiting on a client that does not read stays pending for ever when
// only its socket is closed. A later time is taken up by the expiry armed already, when it comes.
void Connection::expireAt(Clock::time_point at) {
    if (reading()) at = std::min(at, drainEnd());
    deadline = at;
    if (timerPending ? timer.expiry() <= at : at == Clock::time_point::max()) return;
    timerPending = true;
    timer.expires_at(at);
    timer.async_wait([self = shared_from_this(), mine = ++timerGeneration](const ErrorCode& error) {
        self->onExpiry(mine, error);
    });
}

void Connection::onExpiry(unsigned mine, const ErrorCode& error) {
    if (mine != timerGeneration) return;  // armed anew since
    timerPending = false;
    if (error || closed) return;
    const auto now = Clock::now();
    if (now < deadline) return expireAt(deadline);
    // Once the serving has stopped, a request begun is answered rather than dropped.
    if (reading() && now >= drainEnd()) return answerAtStop();
    close();
}

void Connection::readHead(Clock::time_point until, Phase phase) {
    enter(phase, Clock::now());
    parser.emplace();
    parser->header_limit(HeadScan::kMaxBytes);
    parser->body_limit(boost::none);  // the guard judges the length first
    request = HttpRequest{};
    intake.reset();
    closeAfter = false;
    clientCloses = false;
    scan.reset();
    headShare = {};
    headRoom = std::max(serving.limits.headRoom, kHeadReads);
    expireAt(until);
    takeHead();
}

void Connection::takeHead() {
    if (const auto empty = HeadScan::emptyLines({static_cast<const char*>(buffer.data().data()), buffer.size()})) {
        buffer.consume(empty);
        scan.reset();
    }
    const auto bytes = buffer.data();
    switch (scan.scan({static_cast<const char*>(bytes.data()), bytes.size()})) {
        case HeadScan::State::WHOLE: return onHead();
        case HeadScan::State::TOO_LARGE: return refuse(headTooLarge(scan.tooManyFields()));
        case HeadScan::State::TARGET_TOO_LONG: return refuse(targetTooLong());
        case HeadScan::State::MALFORMED: return refuse(unreadableHead("a line does not end in CR LF"));
        case HeadScan::State::PARTIAL: break;
    }
    if (buffer.size() >= headRoom) return askHeadRoom();
    // The buffer grows within the head's room, and only as bytes come: each read asks for what it
    // has spare, or for 512 bytes more.
    buffer.max_size(headRoom);
    const auto size = std::min(headRoom - buffer.size(), std::max(kHeadReads, buffer.capacity() - buffer.size()));
    headReadPending = true;
    socket.async_read_some(buffer.prepare(size), [self = shared_from_this()](const ErrorCode& error, std::size_t bytes) {
        self->headReadPending = false;
        if (self->closed || self->answeredAtStop) return;
        self->buffer.commit(bytes);
        if (self->handOff) return self->onHandOverRead(error);
        if (self->stopOnRead) return self->onStopRead(error);
        if (error) return self->close();
        self->takeHead();
    });
}

// A head longer than the room every connection has waits for room in the heads' budget, so
// that those held, with their connections at the bound, stay within it. The client is not read
// meanwhile; the head's deadline runs on, so that no wait lasts longer than a head may take.
void Connection::askHeadRoom() {
    const auto room = std::min(HeadScan::kMaxBytes, std::max(2 * headRoom, buffer.size() + kHeadReads));
    // Nothing else of the connection's goes on meanwhile: only its close drops the answer.
    serving.heads.resize(headShare, HeadScan::cost(room), HeadScan::kMaxBytes - buffer.size(),
                         [self = shared_from_this(), executor = executor, room](bool given) {
                             net::post(executor, [self, room, given] { self->onHeadRoom(room, given); });
                         });
}

void Connection::onHeadRoom(std::size_t room, bool given) {
    if (closed || answeredAtStop) return;
    if (!given) return close();  // the budget closed: the server has ended
    headRoom = room;
    takeHead();
}

void Connection::onHead() {
    if (!HeadScan::readAsHttp1(static_cast<char*>(buffer.data().data()), scan.length())) {
        return refuse(versionNotSupported());
    }
    ErrorCode error;
    const auto taken = parser->put(net::buffer(buffer.data().data(), scan.length()), error);
    if (error || !parser->is_header_done()) return refuse(unreadableHead(error ? error.message() : "cut short"));
    buffer.consume(taken);
    buffer.max_size(kBufferBytes);
    auto& head = parser->get();
    request.method = std::string(head.method_string());
    request.target = std::string(head.target());
    request.version = head.version();
    for (const auto& field : head) request.fields.add(std::string(field.name_string()), std::string(field.value()));
    clientCloses = !head.keep_alive();
    keepAlive = !clientCloses && !RequestGuard::closesAfterReply(request);
    const bool continueAsked = request.version >= 11 && beast::iequals(head[http::field::expect], "100-continue");
    // The parser needs none of its fields for the body.
    head.clear();
    RequestGuard::takeTarget(request);
    if (auto refusal = serving.guard.refusal(request)) return refuse(std::move(*refusal));
    if (RequestGuard::isPostRpc(request)) return startBody(continueAsked);
    serveFile();
}

void Connection::serveFile() {
    auto reply = answerOf(request.method, request.target, [this] { return serving.routes.file(request); });
    // A body that came with a GET is not read: the connection ends after the reply, so that it
    // is never taken for the next request.
    if (!parser->is_done()) reply.close = true;
    writeReply(std::move(reply));
}

void Connection::startBody(bool continueAsked) {
    const auto length = parser->content_length();
    parser->body_limit(CommandController::kMaxBodyBytes);
    request.fields = HttpFields{};  // judged; a body waited for holds no more of its head
    const auto now = Clock::now();
    enter(Phase::TRANSFER, now);
    intake.begin(static_cast<std::size_t>(std::min<std::uint64_t>(
                     length.value_or(CommandController::kMaxBodyBytes), CommandController::kMaxBodyBytes)),
                 now);
    if (parser->is_done()) return bodyWhole();
    // Invited once the budget has room for the first piece; the client sends nothing before.
    if (continueAsked) return askRoom(BodyIntake::kPieceBytes, &Connection::sendContinue);
    waitForBody();
}

// Until bytes of the body are there, nothing is asked of the budget: a client that announces a
// body and sends nothing holds no room.
void Connection::waitForBody() {
    if (buffer.size() != 0) return askRoom(intake.received() + buffer.size(), &Connection::readPiece);
    auto& piece = parser->get().body();
    piece.data = nullptr;
    piece.size = 0;
    piece.more = true;
    expireAt(intake.deadline(Clock::now()));
    http::async_read_some(socket, buffer, *parser, [self = shared_from_this()](ErrorCode error, std::size_t) {
        self->onBodyBytes(error);
    });
}

void Connection::onBodyBytes(ErrorCode error) {
    if (closed || answeredAtStop) return;
    if (error == http::error::need_buffer) error = {};
    if (error) return bodyFailed(error);
    if (parser->is_done()) return bodyWhole();
    askRoom(intake.received() + std::max<std::size_t>(buffer.size(), 1), &Connection::readPiece);
}

// While the budget has no room, the wait holds the connection: no operation of its own is
// pending meanwhile, and no deadline runs.
void Connection::askRoom(std::size_t capacity, Step next) {
    if (intake.room(capacity, [self = shared_from_this(), next](bool given) { self->onRoom(next, given); })) {
        return (this->*next)();
    }
    enter(Phase::WAITING, Clock::now());
    expireAt(Clock::time_point::max());
}

void Connection::onRoom(Step next, bool given) {
    if (closed) return;
    if (!given) return close();  // the budget closed: the server has ended
    enter(Phase::TRANSFER, Clock::now());
    (this->*next)();
}

void Connection::sendContinue() {
    interim = std::make_unique<http::response<http::empty_body>>(http::status::continue_, 11);
    expireAt(intake.deadline(Clock::now()));
    http::async_write(socket, *interim, [self = shared_from_this()](const ErrorCode& error, std::size_t) {
        if (self->closed || self->answeredAtStop) return;
        if (error) return self->close();
        self->readPiece();
    });
}

void Connection::readPiece() {
    // The body's bytes come through the buffer in reads of this much (it starts small, for
    // heads): only once they come and have room.
    const auto limit = intake.limit();
    if (buffer.capacity() < kBodyReads && limit > buffer.capacity()) buffer.reserve(std::min(limit, kBodyReads));
    const auto room = intake.piece();
    auto& piece = parser->get().body();
    piece.data = room.data;
    piece.size = room.size;
    piece.more = true;
    expireAt(intake.deadline(Clock::now()));
    http::async_read_some(socket, buffer, *parser,
                          [self = shared_from_this(), room = room.size](ErrorCode error, std::size_t) {
                              self->onPiece(error, room);
                          });
}

void Connection::onPiece(ErrorCode error, std::size_t room) {
    if (closed || answeredAtStop) return;
    const auto got = room - parser->get().body().size;
    intake.took(got);
    advance(got, Clock::now());
    if (error == http::error::need_buffer) error = {};
    if (error) return bodyFailed(error);
    if (parser->is_done()) return bodyWhole();
    waitForBody();
}

void Connection::bodyFailed(const ErrorCode& error) {
    if (error == http::error::body_limit) return refuse(bodyTooLarge());
    if (isMalformed(error)) return refuse(unreadableBody(error.message()));
    close();
}

void Connection::bodyWhole() {
    request.body = intake.take();
    enter(Phase::WORKING, Clock::now());
    expireAt(Clock::time_point::max());
    // While it is parsed and worked on, it takes what its work costs.
    const bool room = intake.workRoom(request.body, [self = shared_from_this()](bool given) {
        if (self->closed) return;
        if (!given) return self->writeReply(busy());  // the budget closed: the server has ended
        self->runCommand();
    });
    if (room) runCommand();
}

void Connection::runCommand() {
    auto text = std::move(request.body);
    request.body = std::string();
    // A thread's hand-over and back would take longer than such a command itself.
    if (CommandController::answersAtOnce(text)) {
        return onReply(commandReply(serving, request.method, request.target, std::move(text), [] { return true; }),
                       std::nullopt);
    }
    // The job takes its inputs along; its reply comes back through the loop (the work guard
    // keeps that running).
    auto job = [self = shared_from_this(), &serving = serving, method = request.method, target = request.target,
                text = std::move(text), work = net::make_work_guard(executor)]() mutable {
        std::optional<LongCommandShare::Place> place;
        const auto mayRunLong = [&] {
            if (!place) place = serving.longCommands.take();
            return place.has_value();
        };
        auto reply = commandReply(serving, method, target, std::move(text), mayRunLong);
        net::post(work.get_executor(), [self, reply = std::move(reply), place = std::move(place)]() mutable {
            self->onReply(std::move(reply), std::move(place));
        });
    };
    if (!serving.commands.run(std::move(job))) writeReply(busy());
}

void Connection::onReply(HttpReply reply, std::optional<LongCommandShare::Place> place) {
    if (closed) return;
    intake.cancel();  // the body's and its work's room
    writer.hold(std::move(place));
    if (!reply.file && !writer.takeRoom(serving.memory, reply.body.size())) reply = busy();
    writeReply(std::move(reply));
}

void Connection::refuse(HttpReply reply) {
    if (request.method.empty()) {
        request.method = HeadScan::methodOf({static_cast<const char*>(buffer.data().data()), buffer.size()});
    }
    reply.close = true;  // its body, if any, is never read
    writeReply(std::move(reply));
}

void Connection::writeReply(HttpReply reply) {
    request.fields = HttpFields{};  // answered: the head is needed no more
    buffer.max_size(kBufferBytes);
    closeAfter = reply.close || !keepAlive || (stopAt && !nextServer);
    const auto now = Clock::now();
    enter(Phase::REPLY, now);
    writer.begin(std::move(reply), request.version, !closeAfter, request.method == "HEAD", now);
    writeSome();
}

void Connection::writeSome() {
    if (writer.sendsFile()) return sendFile();
    auto* const serializer = writer.next();
    if (!serializer) return close();
    expireAt(replyDeadline(Clock::now()));
    http::async_write_some(socket, *serializer, [self = shared_from_this()](ErrorCode error, std::size_t bytes) {
        self->onWritten(error, bytes);
    });
}

void Connection::onWritten(ErrorCode error, std::size_t bytes) {
    if (closed) return;
    advance(bytes, Clock::now());
    const bool wantsBody = error == http::error::need_buffer;
    writer.wrote(bytes, wantsBody);
    if (wantsBody) error = {};
    if (error) return close();
    if (writer.done()) return replyDone();
    writeSome();
}

// A file goes from the file to the socket in the kernel, its head held back so that the file's
// first bytes join it in one segment: as much as the socket takes, then a wait until it takes
// more, each under the reply's deadline.
void Connection::sendFile() {
    if (!socket.native_non_blocking()) {
        ErrorCode error;
        socket.native_non_blocking(true, error);
        if (error) return close();
    }
    const auto native = static_cast<std::intptr_t>(socket.native_handle());
    while (!writer.headSent()) {
        const auto sent = writer.sendHead(native);
        if (!sent) return close();
        if (*sent == 0) return waitToSend();
        advance(*sent, Clock::now());
    }
    for (std::size_t moved = 0; moved < kFileTurnBytes;) {
        const auto sent = writer.sendFile(native, kFileTurnBytes - moved);
        // Cut since it was opened: the connection ends short of the length promised.
        if (!sent) return close();
        if (*sent == 0) break;
        moved += *sent;
        advance(*sent, Clock::now());
        if (writer.done()) return replyDone();
    }
    waitToSend();
}

void Connection::waitToSend() {
    expireAt(replyDeadline(Clock::now()));
    socket.async_wait(net::socket_base::wait_write, [self = shared_from_this()](const ErrorCode& error) {
        if (self->closed) return;
        if (error) return self->close();
        self->sendFile();
    });
}

Connection::Clock::time_point Connection::replyDeadline(Clock::time_point now) const {
    return writer.deadline(now, stopAt, serving.limits.stopGrace);
}

void Connection::replyDone() {
    // A body taken in whole, or a text made, left memory behind that a file's pieces did not.
    const bool large = writer.finish() || intake.received() >= kReturnMemoryAfterBytes;
    if (large) serving.commands.run([] { platform::returnFreeMemory(); });
    const auto now = Clock::now();
    intake.cancel();
    headShare = {};
    // Answered at a hand-over, it waits for its next request in the next server.
    if (!closeAfter && nextServer) {
        readHead(now + serving.limits.idleDeadline, Phase::IDLE);
        return handOver(std::exchange(nextServer, nullptr), Clock::duration::zero());
    }
    // Once the serving stops, a reply written before it knew ends its connection too.
    if (closeAfter || stopAt) {
        if (!mayStillSend()) return close();
        // Once the serving stops, as long as the reply itself might have taken (it began at the
        // phase's start).
        const auto lingered = now + serving.limits.linger;
        return linger(stopAt ? std::min(lingered, std::max(*stopAt, phaseSince()) + serving.limits.stopGrace)
                             : lingered);
    }
    // The next request of a kept-alive connection, as soon as the buffer holds it.
    buffer.shrink_to_fit();
    readHead(now + serving.limits.idleDeadline, Phase::IDLE);
}

bool Connection::mayStillSend() {
    if (!clientCloses || !parser || !parser->is_done() || buffer.size() != 0) return true;
    ErrorCode error;
    return socket.available(error) != 0 || error;
}

void Connection::linger(Clock::time_point until) {
    enter(Phase::CLOSING, Clock::now());
    ErrorCode ignored;
    socket.shutdown(net::ip::tcp::socket::shutdown_send, ignored);
    buffer.consume(buffer.size());
    lingerRead(until, 0);
}

void Connection::lingerRead(Clock::time_point until, std::size_t discarded) {
    expireAt(until);
    socket.async_read_some(buffer.prepare(4096), [self = shared_from_this(), until, discarded](const ErrorCode& error,
                                                                                                std::size_t bytes) {
        if (self->closed) return;
        if (error || discarded + bytes > kLingerBytes) return self->close();
        self->lingerRead(until, discarded + bytes);
    });
}

void Connection::close() {
    if (closed) return;
    closed = true;
    enter(Phase::CLOSING, Clock::now());
    // Only what no pending operation uses goes now; the rest with the last of them.
    intake.cancel();
    writer.release();
    headShare = {};
    ++timerGeneration;
    timer.cancel();
    ErrorCode ignored;
    socket.cancel(ignored);
    socket.shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

}  // namespace tarvel::web_server
