// The baseline of the whole-system benchmarks: cpp-httplib with the web server's settings (one
// request per connection, one thread per connection, the same idle interval) answering POST
// "/rpc" with the bytes zefserver answers a "ping" with, without dispatch, checks or logging.
// It listens on 127.0.0.1 on a port the system chooses, prints "Running on port N" and serves
// until it is ended by a signal.

#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <thread>

#include <httplib.h>

namespace {

const char* const kPong = R"({"id":1,"jsonrpc":"2.0","result":{"value":"pong"}})";

/// One thread per accepted connection, finished ones joined as the next arrives.
class ThreadPerConnection final : public httplib::TaskQueue {
public:
    ~ThreadPerConnection() override { shutdown(); }

    void enqueue(std::function<void()> serve) override {
        reap();
        auto done = std::make_shared<std::atomic<bool>>(false);
        threads.push_back({std::thread([serve = std::move(serve), done] {
                               serve();
                               *done = true;
                           }),
                           done});
    }
    void shutdown() override {
        for (auto& connection : threads) connection.thread.join();
        threads.clear();
    }
    void on_idle() override { reap(); }

private:
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void reap() {
        for (auto it = threads.begin(); it != threads.end();) {
            if (*it->done) {
                it->thread.join();
                it = threads.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::list<Connection> threads;
};

}  // namespace

int main() {
    httplib::Server server;
    server.set_keep_alive_max_count(1);
    server.set_keep_alive_timeout(1);
    server.set_idle_interval(1, 0);
    server.new_task_queue = [] { return new ThreadPerConnection(); };
    server.Post("/rpc", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(kPong, "application/json");
    });
    socket_t listening = -1;
    server.set_socket_options([&listening](socket_t socket) {
        listening = socket;
        const int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    ::listen(listening, SOMAXCONN);  // as zefserver widens the library's queue of 5
    std::printf("Running on port %d\n", port);
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}
