// The baseline of the whole-system benchmarks: a bare Boost.Beast server of the web server's
// shape, the same library without our dispatch, checks or logging. It listens on 127.0.0.1 on a
// port the system chooses (queue SOMAXCONN), runs every connection on a few I/O threads, keeps
// connections alive between requests (HTTP/1.1, an idle deadline), answers POST "/rpc" with the
// bytes zefserver answers a "ping" with and GET or HEAD with the files of a folder, sent in pieces
// from the disk. It prints "Running on port N" and serves until it is ended by a signal.
//
// Usage: bare_http_server [app folder (default: the current one)] [I/O threads (default 4)]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// The reply body for every POST "/rpc", whatever the request body holds; the body is never read as
// JSON.
const char* const kPong = R"({"id":1,"jsonrpc":"2.0","result":{"value":"pong"}})";
// The first request on a connection must arrive within kHeadDeadline and each later one within
// kIdleDeadline after the previous reply. Each reply must be written within kReplyDeadline.
// Otherwise the stream's timeout fails the pending operation and the session closes.
constexpr auto kHeadDeadline = std::chrono::seconds(10);
constexpr auto kIdleDeadline = std::chrono::seconds(10);
constexpr auto kReplyDeadline = std::chrono::seconds(60);
// 64 << 20 is 64 MiB (67,108,864 bytes); a request body larger than this makes the read fail, and
// the connection closes.
constexpr std::uint64_t kBodyLimit = 64u << 20;

// Chooses Content-Type by the last extension only, case-sensitively: "/app.js" gives
// "text/javascript", while "/app.JS" or "/style.css" fall back to "application/octet-stream".
const char* typeOf(const std::filesystem::path& path) {
    const auto extension = path.extension().string();
    if (extension == ".html") return "text/html";
    if (extension == ".js") return "text/javascript";
    if (extension == ".json") return "application/json";
    return "application/octet-stream";
}

// One connection's cycle of read, answer and write, then read again while keep-alive holds. Every
// pending handler holds a shared_ptr to the session, so it stays alive while one of its operations
// is queued and is released once a handler closes without queuing another.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, const std::filesystem::path& root) : stream(std::move(socket)), root(root) {}

    void start() { readRequest(kHeadDeadline); }

private:
    void readRequest(std::chrono::seconds deadline) {
        // A Beast parser handles a single message, so a fresh one is made per request. The buffer
        // is kept across requests because it may already hold bytes of the next request read past
        // the end of this one.
        parser.emplace();
        parser->body_limit(kBodyLimit);
        stream.expires_after(deadline);
        // Any read error, including an expired deadline or the peer closing, closes the
        // connection; otherwise the parsed request is moved out of the parser.
        http::async_read(stream, buffer, *parser, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (error) return self->close();
            self->answer(self->parser->release());
        });
    }

    void answer(http::request<http::string_body> request) {
        // Taken before the request is moved: an HTTP/1.1 request keeps alive unless it says
        // "Connection: close", an HTTP/1.0 one only if it asks for keep-alive.
        const bool keepAlive = request.keep_alive();
        if (request.method() == http::verb::post && request.target() == "/rpc") {
            auto reply = std::make_shared<http::response<http::string_body>>(http::status::ok, request.version());
            reply->set(http::field::content_type, "application/json");
            reply->body() = kPong;
            return send(std::move(reply), keepAlive);
        }
        if (request.method() == http::verb::get || request.method() == http::verb::head) {
            std::string target(request.target());
            // Drops a query string, so "/app.js?v=2" becomes "/app.js"; with no '?' find gives
            // npos and substr keeps the whole string.
            target = target.substr(0, target.find('?'));
            if (target == "/") target = "/index.html";
            http::file_body::value_type file;
            beast::error_code error;
            // A target containing ".." is never opened and ends in 404. substr(1) removes the
            // leading slash so "/index.html" joins as root/"index.html"; an absolute right-hand
            // path would replace root instead.
            if (target.find("..") == std::string::npos) file.open((root / target.substr(1)).c_str(), beast::file_mode::scan, error);
            if (target.find("..") == std::string::npos && !error) {
                auto reply = std::make_shared<http::response<http::file_body>>(
                    std::piecewise_construct, std::make_tuple(std::move(file)), std::make_tuple(http::status::ok, request.version()));
                reply->set(http::field::content_type, typeOf(target));
                reply->prepare_payload();
                // HEAD uses the opened file only to learn its size and sends an empty body
                // instead.
                if (request.method() == http::verb::head) {
                    auto head = std::make_shared<http::response<http::empty_body>>(http::status::ok, request.version());
                    head->set(http::field::content_type, typeOf(target));
                    head->content_length(reply->body().size());
                    return send(std::move(head), keepAlive);
                }
                return send(std::move(reply), keepAlive);
            }
            return send(status(http::status::not_found, request.version()), keepAlive);
        }
        send(status(http::status::method_not_allowed, request.version()), keepAlive);
    }

    // A plain-text reply whose body is the status's standard reason phrase, e.g. 404 gives "Not
    // Found" and 405 "Method Not Allowed".
    static std::shared_ptr<http::response<http::string_body>> status(http::status code, unsigned version) {
        auto reply = std::make_shared<http::response<http::string_body>>(code, version);
        reply->set(http::field::content_type, "text/plain");
        reply->body() = std::string(http::obsolete_reason(code));
        return reply;
    }

    template <class Body>
    void send(std::shared_ptr<http::response<Body>> reply, bool keepAlive) {
        reply->keep_alive(keepAlive);
        reply->prepare_payload();
        stream.expires_after(kReplyDeadline);
        // async_write holds only a reference to the response, so the lambda captures reply to keep
        // it alive until the write completes; after a keep-alive reply the next read gets the idle
        // deadline.
        http::async_write(stream, *reply, [self = shared_from_this(), reply, keepAlive](beast::error_code error, std::size_t) {
            if (error || !keepAlive) return self->close();
            self->readRequest(kIdleDeadline);
        });
    }

    void close() {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream.socket().close(ignored);
    }

    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
    // A reference: the path must outlive every session, and here it is main's root, which lives as
    // long as main runs.
    const std::filesystem::path& root;
};

class Listener {
public:
    Listener(net::io_context& loop, const std::filesystem::path& root)
        : loop(loop), acceptor(net::make_strand(loop)), root(root) {
        // Port 0 lets the system choose the port; port() reads the chosen one back from the bound
        // acceptor.
        const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
        acceptor.open(endpoint.protocol());
        acceptor.set_option(net::socket_base::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen(net::socket_base::max_listen_connections);
    }

    int port() const { return acceptor.local_endpoint().port(); }

    void accept() {
        // Each accepted socket gets a strand of its own, so one session's handlers never run at
        // the same time on the several I/O threads. Accept is re-armed after every completion,
        // errors included, so the loop always has work pending. The lambda captures this, so the
        // Listener must outlive the loop.
        acceptor.async_accept(net::make_strand(loop), [this](beast::error_code error, tcp::socket socket) {
            if (!error) {
                beast::error_code ignored;
                socket.set_option(tcp::no_delay(true), ignored);  // as the server does
                std::make_shared<Session>(std::move(socket), root)->start();
            }
            accept();
        });
    }

private:
    net::io_context& loop;
    tcp::acceptor acceptor;
    const std::filesystem::path& root;
};

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path root = argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::current_path();
    // A missing, zero, negative or non-numeric count gives 4, since atoi("abc") is 0.
    const int threads = argc > 2 && std::atoi(argv[2]) > 0 ? std::atoi(argv[2]) : 4;
    net::io_context loop(threads);
    std::optional<Listener> listener;
    try {
        listener.emplace(loop, root);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot listen: %s\n", e.what());
        return 1;
    }
    listener->accept();
    // Accept is queued before this line is printed. The flush matters because piped stdout is
    // fully buffered, and a reader waiting for the line would otherwise see nothing.
    std::printf("Running on port %d\n", listener->port());
    std::fflush(stdout);
    std::vector<std::thread> workers;
    // threads − 1 workers plus main's own run() make threads in all, e.g. 4 gives three workers;
    // the joins are reached only if the loop runs out of work.
    for (int i = 1; i < threads; ++i) workers.emplace_back([&loop] { loop.run(); });
    loop.run();
    for (auto& worker : workers) worker.join();
    return 0;
}
