#include "web/HttpServer.h"

#include <string>

#include "platform/FreeMemory.h"
#include "web/AcceptLoop.h"
#include "web/RequestStream.h"

namespace tarvel::web_server {
namespace {

// The target as it arrived: the library drops a "#fragment", and the file a target names is
// taken as it came. The library splits the request line at blanks, skipping empty parts.
void keepRawTarget(const std::string& requestLine, httplib::Request& request) {
    const auto methodEnd = requestLine.find(' ', requestLine.find_first_not_of(' '));
    const auto start = requestLine.find_first_not_of(' ', methodEnd);
    if (methodEnd == std::string::npos || start == std::string::npos) return;
    const auto end = requestLine.find(' ', start);
    const auto target = requestLine.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (target.find('#') != std::string::npos) request.target = target;
}

}  // namespace

HttpServer::HttpServer(ServingLimits limits)
    : limits(limits),
      memory(std::make_shared<RequestMemory>(limits)),
      pool(limits, [this](ConnectionPool::Connection& connection) { serveConnection(connection); }) {
    // Connections waiting for a thread are looked at this often while none arrives.
    set_idle_interval(limits.tendInterval);
}

// The pool's threads serve through this object: they end before anything else here goes.
HttpServer::~HttpServer() {
    pool.close();
    pool.join();
}

bool HttpServer::serve(std::function<bool()> serving) {
    this->serving = std::move(serving);
    new_task_queue = [this] {
        // Made as the loop begins: a stop asked for before then could not close the listener yet.
        if (!this->serving()) closeListener();
        return new AcceptLoop(this->serving, [this] { stopServing(); }, pool);
    };
    return listen_after_bind();
}

void HttpServer::stopServing() {
    closeListener();
    pool.close();
    memory->close();
}

void HttpServer::closeListener() {
    // The library's stop may be called once only, and does nothing before its loop runs.
    if (is_running() && !listenerClosed.exchange(true)) stop();
}

bool HttpServer::process_and_close_socket(socket_t socket) {
    pool.admit(static_cast<platform::SocketId>(socket));
    return true;
}

void HttpServer::serveConnection(ConnectionPool::Connection& connection) {
    RequestStream stream(connection, limits);
    if (!stream.waitForRequest()) return;
    bool closed = false;
    (void)process_request(stream, true, closed, [&stream](httplib::Request& request) {
        keepRawTarget(stream.requestLine(), request);
        // Only "/rpc" reads a body, and says when it has.
        if (request.method != "POST") requestReceived();
    });
    if (stream.bytesMoved() >= kReturnMemoryAfterBytes) platform::returnFreeMemory();
    // A request that ended the serving ("terminate", "reload") ends the accept loop's wait at
    // once rather than at its next idle turn.
    if (!serving()) closeListener();
}

}  // namespace tarvel::web_server
