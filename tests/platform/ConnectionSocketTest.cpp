/*
 * Tests two socket helpers on Linux: allowOpenSockets and openSocketLimit, which raise and report
 * the process's soft limit on open descriptors, and sendAhead, which writes a list of SendPiece
 * buffers to a non-blocking socket and reports how many bytes went. LoopbackPair opens a connected
 * TCP pair over loopback, so whatever sendAhead wrote can be read back at the other end and
 * compared.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/ConnectionSocket.h"

namespace {

namespace platform = tarvel::platform;

TEST(ConnectionSocket, OpenSocketsAreAllowedUpToTheHardLimit) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The test raises the soft limit to 1000, so a hard limit below 1024 could not allow that.
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 1024) GTEST_SKIP() << "a hard limit below 1024";
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

    // 200 is below the current soft limit of 256.
    EXPECT_TRUE(platform::allowOpenSockets(200));  // within the limit already: unchanged
    rlimit now{};
    ::getrlimit(RLIMIT_NOFILE, &now);
    EXPECT_EQ(now.rlim_cur, 256u);
    EXPECT_TRUE(platform::allowOpenSockets(1000));
    ::getrlimit(RLIMIT_NOFILE, &now);
    EXPECT_EQ(now.rlim_cur, 1000u);
    EXPECT_EQ(platform::openSocketLimit(), 1000u);
    // Only a finite hard limit can be exceeded; the saved limits are put back at the end either
    // way.
    if (saved.rlim_max != RLIM_INFINITY) {
        // Asking beyond the hard limit returns false, yet the soft limit is still raised as far as
        // the hard one.
        EXPECT_FALSE(platform::allowOpenSockets(saved.rlim_max + 1));  // as far as it goes
        ::getrlimit(RLIMIT_NOFILE, &now);
        EXPECT_EQ(now.rlim_cur, saved.rlim_max);
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

/// Both ends of a TCP connection over loopback, the sending one non-blocking.
struct LoopbackPair {
    LoopbackPair() {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port is 0 and bind picks a free one; getsockname then writes the real
        // port back into address for connect.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(listener);
            throw std::system_error(errno, std::generic_category());
        }
        receiver = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool connected = ::connect(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // accept4 makes the accepted end non-blocking, which sendAhead relies on to stop rather
        // than wait when the buffers are full.
        sender = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        ::close(listener);
        // errno at this point comes from whichever of connect or accept4 failed.
        if (!connected || sender < 0) throw std::system_error(errno, std::generic_category());
    }
    ~LoopbackPair() {
        ::close(sender);
        ::close(receiver);
    }
    /// Reads until `size` bytes came (or the sender is gone).
    std::string receive(std::size_t size) const {
        std::string got;
        char piece[4096];
        while (got.size() < size) {
            // Never asks for more than is still missing, so no bytes beyond size are consumed.
            const auto read = ::read(receiver, piece, std::min(sizeof piece, size - got.size()));
            if (read <= 0) break;
            got.append(piece, static_cast<std::size_t>(read));
        }
        return got;
    }

    int sender = -1;
    int receiver = -1;
};

// What is sent ahead joins what comes next, in order and byte for byte; a socket that takes no
// more says so rather than failing.
TEST(ConnectionSocket, SentAheadArrivesWithWhatFollows) {
    const LoopbackPair pair;
    // The middle line is empty, so its piece has length zero and adds nothing: 17 + 0 + 21 = 38
    // bytes are expected.
    const std::string lines[] = {"HTTP/1.1 200 OK\r\n", "", "Content-Length: 4\r\n\r\n"};
    const platform::SendPiece pieces[] = {{lines[0].data(), lines[0].size()}, {lines[1].data(), 0},
                                          {lines[2].data(), lines[2].size()}};
    std::size_t sent = 0;
    // A false error_code means every byte was taken.
    ASSERT_FALSE(platform::sendAhead(pair.sender, pieces, 3, sent));
    EXPECT_EQ(sent, lines[0].size() + lines[2].size());
    ASSERT_EQ(::send(pair.sender, "body", 4, MSG_NOSIGNAL), 4);
    // Reads 38 + 4 = 42 bytes, which shows the pieces and the later send arrive joined in order.
    EXPECT_EQ(pair.receive(sent + 4), lines[0] + lines[2] + "body");

    // The receiver never reads, so repeated 64 KiB blocks fill both kernel buffers until the
    // non-blocking send can take no more; 10000 turns bound the loop.
    const std::string block(1u << 16, 'x');
    const platform::SendPiece piece{block.data(), block.size()};
    std::error_code error;
    std::size_t total = 0;
    for (int turns = 0; turns < 10000 && !error; ++turns) {
        error = platform::sendAhead(pair.sender, &piece, 1, sent);
        total += sent;
    }
    EXPECT_EQ(error, std::errc::resource_unavailable_try_again);
    // The call that hit the full buffer reports zero bytes sent, while earlier calls sent some.
    EXPECT_EQ(sent, 0u);
    EXPECT_GT(total, 0u);
}

}  // namespace
