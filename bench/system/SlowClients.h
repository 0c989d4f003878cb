#pragma once
// Connections that each send the head of a request a line at a time, a line every few seconds,
// for as long as the server keeps them open: what a hostile page or program does to hold a
// server's threads, its stop and its reloads. One thread writes to all of them.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvel::bench {

class SlowClients {
public:
    /// Connects `count` clients to 127.0.0.1:`port`, each sending a request line and a Host at
    /// once and one more header line every `interval`.
    SlowClients(int port, int count, std::chrono::milliseconds interval) {
        rlimit limit{};  // this process holds every one of them
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string head = "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) break;
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) {
                ::close(fd);
                continue;
            }
            fds.push_back(fd);
        }
        writer = std::thread([this, interval] {
            std::unique_lock lock(mutex);
            for (int line = 0; !wake.wait_for(lock, interval, [this] { return stopping; }); ++line) {
                const auto text = "X-Slow-" + std::to_string(line) + ": 1\r\n";
                for (auto& fd : fds) {
                    if (fd >= 0 && ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
                        ::close(fd);
                        fd = -1;
                    }
                }
            }
        });
    }
    ~SlowClients() {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_one();
        writer.join();
        for (const int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
    }
    SlowClients(const SlowClients&) = delete;
    SlowClients& operator=(const SlowClients&) = delete;

    /// Clients the server has neither closed nor answered: nothing is waiting to be read.
    int open() const {
        const std::lock_guard lock(mutex);
        return static_cast<int>(std::count_if(fds.begin(), fds.end(), [](int fd) {
            char byte;
            return fd >= 0 && ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == EAGAIN;
        }));
    }

private:
    std::vector<int> fds;
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread writer;
};

}  // namespace tarvel::bench
