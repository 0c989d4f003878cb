#include "web/HttpServer.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "base/Loggers.h"
#include "platform/ConnectionSocket.h"
#include "platform/ListeningSocket.h"
#include "platform/UsableCores.h"
#include "web/CommandThreads.h"
#include "web/Connection.h"
#include "web/ConnectionTable.h"
#include "web/HandedConnections.h"
#include "web/LongCommandShare.h"

namespace tarvel::web_server {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using ErrorCode = boost::system::error_code;
using Clock = std::chrono::steady_clock;

/// How often the stop condition is looked at while nothing else calls for it.
constexpr std::chrono::milliseconds kStopLook{100};
/// How long the listener waits before it accepts again when the system had no descriptor left.
constexpr std::chrono::milliseconds kAcceptAgain{50};
/// Descriptors kept for the process's files, ports and logs beside its connections.
constexpr std::size_t kKeptDescriptors = 256;
/// The most I/O loops, however many cores the process may use.
constexpr std::size_t kMostLoops = 4;
/// The most connections, however many descriptors the system would give.
constexpr std::size_t kMostConnections = 1u << 15;

std::size_t connectionBound(const ServingLimits& limits) {
    if (limits.maxConnections != 0) return limits.maxConnections;
    (void)platform::allowOpenSockets(kMostConnections + kKeptDescriptors);
    const auto descriptors = platform::openSocketLimit();
    if (!descriptors) return kMostConnections;
    return std::clamp<std::size_t>(*descriptors > 2 * kKeptDescriptors ? *descriptors - kKeptDescriptors : *descriptors / 2,
                                   1, kMostConnections);
}

// The system's own code in the standard library's category, as the platform layer compares it
// (Boost's system category is another one on Windows).
std::error_code standardCode(const ErrorCode& error) {
    if (error.category() == boost::system::system_category()) return {error.value(), std::system_category()};
    return error;
}

}  // namespace

struct HttpServer::Impl {
    explicit Impl(const ServingLimits& limits)
        : limits(limits),
          memory(std::make_shared<RequestMemory>(limits)),
          heads(std::make_shared<RequestMemory>(limits.headBudget, limits.largeTransfer)),
          longCommands(std::make_shared<LongCommandShare>(limits.maxLongCommands)),
          table(connectionBound(limits)),
          threads(std::clamp<std::size_t>(platform::usableCores(), 1, kMostLoops)),
          io(1),
          strand(net::make_strand(io)),
          acceptor(strand),
          look(strand),
          acceptAgain(strand),
          context{this->limits, *memory, *heads, table, commands, *longCommands, routes, guard,
                  [this] {
                      // Only a command that ended the serving calls the listener in: any other
                      // would wake its thread for nothing.
                      const bool goesOn = serving();
                      if (!goesOn) net::post(strand, [this] { checkServing(); });
                      return goesOn;
                  },
                  [this] { return handOver && handOver(); }} {}

    void accept();
    void onAccept(const ErrorCode& error, tcp::socket socket);
    std::shared_ptr<Connection> startConnection(tcp::socket socket,
                                                TrackedConnection::Phase phase = TrackedConnection::Phase::HEAD);
    /// Starts the connections taken over from the server before, as their next head's wait.
    void startAdopted();
    void lookLater();
    void checkServing();
    void stopServing();
    /// Whether the stop now would hand the listener over.
    bool handsOver() const { return !failed && handOver && handOver(); }
    /// The loop the next connection goes to, in turn.
    net::io_context& nextLoop();
    static void runLoop(net::io_context& loop);

    const ServingLimits limits;
    std::shared_ptr<RequestMemory> memory;
    std::shared_ptr<RequestMemory> heads;  ///< the heads' budget
    std::shared_ptr<LongCommandShare> longCommands;
    // The connections go with the loop below, and take themselves out of these as they go.
    ConnectionTable table;
    CommandThreads commands;
    Routes routes;
    RequestGuard guard{""};
    const std::size_t threads;
    net::io_context io;  ///< the listener's loop, and the first I/O thread's
    /// Those of the other I/O threads, each kept running until the stop.
    std::vector<std::unique_ptr<net::io_context>> loops;
    std::vector<net::executor_work_guard<net::io_context::executor_type>> loopsKept;
    std::size_t turn = 0;
    net::strand<net::io_context::executor_type> strand;  ///< the listener's and the stop's
    tcp::acceptor acceptor;
    net::steady_timer look;
    net::steady_timer acceptAgain;
    ServingContext context;
    std::function<bool()> serving;
    std::function<bool()> handOver;
    bool stopped = false;
    bool failed = false;
    /// The stop kept the listener open for the next server.
    bool handingOver = false;
    /// An accept is under way; on the listener's strand.
    bool acceptPending = false;
    /// Connections of the server before, with their family, until serve() starts them.
    std::vector<std::pair<platform::HeldSocket, bool>> adopted;
    /// Where the stop's hand-over puts the connections for the next server.
    std::shared_ptr<HandedConnections> handed = std::make_shared<HandedConnections>();
};

net::io_context& HttpServer::Impl::nextLoop() {
    const auto at = turn++ % (loops.size() + 1);
    return at == 0 ? io : *loops[at - 1];
}

void HttpServer::Impl::accept() {
    acceptPending = true;
    acceptor.async_accept(nextLoop(), [this](const ErrorCode& error, tcp::socket socket) {
        onAccept(error, std::move(socket));
    });
}

void HttpServer::Impl::onAccept(const ErrorCode& error, tcp::socket socket) {
    acceptPending = false;
    if (stopped) {
        // Accepted as the stop cancelled the wait: at a hand-over, one that came just before it.
        // Its loop was kept running for it.
        if (!error && handingOver) startConnection(std::move(socket))->handOver(handed, kArrivalGrace);
        loopsKept.clear();
        return;
    }
    if (error == net::error::bad_descriptor || error == net::error::invalid_argument || error == net::error::not_socket) {
        zef_server::loggers::webServer()->error("Listener error: {}", error.message());
        failed = true;
        return stopServing();
    }
    if (error == net::error::no_descriptors || error == net::error::no_buffer_space || error == net::error::no_memory ||
        error.value() == ENFILE) {
        // Out of descriptors: those that have come least far make room, and the listener tries again.
        for (const auto& connection : table.makeRoom(Clock::now())) connection->evict();
        acceptAgain.expires_after(kAcceptAgain);
        acceptAgain.async_wait([this](const ErrorCode& waited) {
            if (!waited && !stopped) accept();
        });
        return;
    }
    if (!error) {
        // One that arrives once the stop condition has turned is closed unserved, unless the
        // listener is handed over: then it came just before the stop, as those still queued
        // come just after it.
        const bool goesOn = serving();
        if (goesOn || handsOver()) startConnection(std::move(socket));
        if (!goesOn) return stopServing();
    }
    accept();
}

std::shared_ptr<Connection> HttpServer::Impl::startConnection(tcp::socket socket, TrackedConnection::Phase phase) {
    // A reply's last piece goes out at once, not after the client's delayed acknowledgement.
    ErrorCode ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(std::move(socket), context);
    for (const auto& other : table.add(connection, Clock::now())) other->evict();
    connection->start(phase);
    return connection;
}

void HttpServer::Impl::startAdopted() {
    for (auto& [held, ipv6] : adopted) {
        tcp::socket socket(nextLoop());
        ErrorCode error;
        socket.assign(ipv6 ? tcp::v6() : tcp::v4(), static_cast<tcp::socket::native_handle_type>(held.get()), error);
        if (error) {
            // It closes with its holder.
            zef_server::loggers::webServer()->warn("A connection of the last pass cannot be taken over: {}",
                                                   error.message());
            continue;
        }
        (void)held.release();
        startConnection(std::move(socket), TrackedConnection::Phase::IDLE);
    }
    adopted.clear();
}

void HttpServer::Impl::lookLater() {
    look.expires_after(kStopLook);
    look.async_wait([this](const ErrorCode& error) {
        if (error || stopped) return;
        checkServing();
        if (!stopped) lookLater();
    });
}

void HttpServer::Impl::checkServing() {
    if (!stopped && !serving()) stopServing();
}

void HttpServer::Impl::stopServing() {
    stopped = true;
    handingOver = handsOver();
    ErrorCode ignored;
    // Handed over, the listener goes on queueing connections for the next server: only the wait
    // for the next one ends.
    if (handingOver) {
        acceptor.cancel(ignored);
        zef_server::loggers::webServer()->trace("Stopped: the listener is kept for the next pass");
    } else {
        acceptor.close(ignored);
        zef_server::loggers::webServer()->trace("Stopped: the listener is closed");
    }
    look.cancel();
    acceptAgain.cancel();
    // The budgets stay open for the requests that are finished; they close once serve() ends.
    // Each loop ends once its connections and commands have; at a hand-over not before the accept
    // under way has come back, as it may bring a connection for one of them.
    if (!(handingOver && acceptPending)) loopsKept.clear();
    const auto now = Clock::now();
    for (const auto& connection : table.all()) {
        if (!handingOver) {
            connection->stop(now);
            continue;
        }
        // Accepted just now, its first request still to come: where it cannot be handed over
        // with nothing read, it has the grace. (Not a reply under way: were those waited for,
        // every reload would wait for its own reply's connection.)
        const bool justAccepted = connection->phase() == TrackedConnection::Phase::HEAD &&
                                  now - connection->phaseSince() < kArrivalGrace;
        connection->handOver(handed, justAccepted ? Clock::duration(kArrivalGrace) : Clock::duration::zero());
    }
}

void HttpServer::Impl::runLoop(net::io_context& loop) {
    for (;;) {
        try {
            loop.run();
            return;
        } catch (const std::exception& e) {
            zef_server::loggers::webServer()->error("Connection error: {}", e.what());
        } catch (...) {
            zef_server::loggers::webServer()->error("Connection error: unknown exception");
        }
    }
}

HttpServer::HttpServer(ServingLimits limits) : impl(std::make_unique<Impl>(limits)) {}

HttpServer::~HttpServer() = default;

std::error_code HttpServer::listen(const std::vector<std::string>& addresses, std::uint16_t port) {
    std::error_code last = std::make_error_code(std::errc::address_not_available);
    auto& acceptor = impl->acceptor;
    for (const auto& address : addresses) {
        ErrorCode error;
        const tcp::endpoint endpoint(net::ip::make_address(address, error), port);
        if (error) continue;
        ErrorCode ignored;
        acceptor.close(ignored);
        acceptor.open(endpoint.protocol(), error);
        if (!error) {
            (void)platform::prepareListeningSocket(static_cast<std::intptr_t>(acceptor.native_handle()));
            acceptor.bind(endpoint, error);
        }
        // A browser opens several connections at once: as long a queue as the system allows.
        if (!error) acceptor.listen(net::socket_base::max_listen_connections, error);
        if (!error) return {};
        last = standardCode(error);
        acceptor.close(ignored);
    }
    return last;
}

std::error_code HttpServer::adopt(std::intptr_t socket, bool ipv6) {
    ErrorCode error;
    impl->acceptor.assign(ipv6 ? tcp::v6() : tcp::v4(), static_cast<tcp::acceptor::native_handle_type>(socket), error);
    return error ? standardCode(error) : std::error_code();
}

void HttpServer::adoptConnection(platform::HeldSocket socket, bool ipv6) {
    impl->adopted.emplace_back(std::move(socket), ipv6);
}

void HttpServer::handOverListenerWhen(std::function<bool()> handOver) { impl->handOver = std::move(handOver); }

platform::HeldListener HttpServer::takeListener() {
    auto& acceptor = impl->acceptor;
    if (!impl->handingOver || !acceptor.is_open()) return {};
    // On Windows the socket must leave this server's completion port for the next one's, which
    // only Windows 8.1 and later can do (wine cannot): elsewhere it closes with this server, and
    // the next binds anew.
    ErrorCode error;
    const auto socket = acceptor.release(error);
    if (error) return {};
    return platform::HeldListener(static_cast<std::intptr_t>(socket));
}

std::vector<platform::HeldSocket> HttpServer::takeConnections() { return impl->handed->take(); }

int HttpServer::port() const {
    ErrorCode error;
    const auto endpoint = impl->acceptor.local_endpoint(error);
    return error ? 0 : endpoint.port();
}

std::string HttpServer::boundAddress() const {
    ErrorCode error;
    const auto endpoint = impl->acceptor.local_endpoint(error);
    return error ? std::string() : endpoint.address().to_string();
}

Routes& HttpServer::routes() { return impl->routes; }

void HttpServer::setGuard(RequestGuard guard) { impl->guard = std::move(guard); }

bool HttpServer::serve(std::function<bool()> serving) {
    impl->serving = std::move(serving);
    net::post(impl->strand, [this] {
        impl->startAdopted();
        if (!impl->serving()) return impl->stopServing();
        impl->accept();
        impl->lookLater();
    });
    std::vector<std::thread> others;
    for (std::size_t i = 1; i < impl->threads; ++i) {
        auto loop = std::make_unique<net::io_context>(1);
        auto kept = net::make_work_guard(*loop);
        try {
            others.emplace_back([loop = loop.get()] { Impl::runLoop(*loop); });
        } catch (const std::system_error& e) {
            zef_server::loggers::webServer()->error("I/O thread error: {}", e.what());  // fewer serve
            break;
        }
        impl->loops.push_back(std::move(loop));
        impl->loopsKept.push_back(std::move(kept));
    }
    Impl::runLoop(impl->io);
    for (auto& thread : others) thread.join();
    impl->commands.join();
    impl->memory->close();
    impl->heads->close();
    return !impl->failed;
}

void HttpServer::wake() {
    net::post(impl->strand, [impl = impl.get()] { impl->checkServing(); });
}

const std::shared_ptr<RequestMemory>& HttpServer::requestMemory() const { return impl->memory; }

const std::shared_ptr<RequestMemory>& HttpServer::headMemory() const { return impl->heads; }

std::size_t HttpServer::connections() const { return impl->table.size(); }

std::size_t HttpServer::maxConnections() const { return impl->table.bound(); }

std::size_t HttpServer::longCommands() const { return impl->longCommands->taken(); }

std::size_t HttpServer::commandThreads() const { return impl->commands.count(); }

std::size_t HttpServer::ioThreads() const { return impl->threads; }

}  // namespace tarvel::web_server
