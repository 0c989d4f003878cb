#pragma once
// A pseudo-terminal pair: the code under test opens the slave by its path, the test plays the
// device on the master. The slave is raw from the start and one slave descriptor stays open,
// so the master sees no hang-up while the port is closed and opened again.
// Linux only: Windows tests use ComPortPair.h, a pair of COM ports joined like a cable.

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvel::test {

class PseudoTerminal {
public:
    PseudoTerminal() {
        char name[256] = {};
        if (::openpty(&masterFd, &slaveFd, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        slavePath = name;
        termios ios{};
        ::tcgetattr(slaveFd, &ios);
        ::cfmakeraw(&ios);
        ::tcsetattr(slaveFd, TCSANOW, &ios);
    }
    ~PseudoTerminal() {
        ::close(masterFd);
        ::close(slaveFd);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& path() const { return slavePath; }
    int slave() const { return slaveFd; }
    /// The device's end, e.g. for a FakeFieldDevice.
    int master() const { return masterFd; }

    /// Writes every byte to the line, as the device would.
    void send(const std::vector<std::uint8_t>& bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const auto n = ::write(masterFd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) throw std::runtime_error("write to the pty master");
            done += static_cast<std::size_t>(n);
        }
    }

    /// Reads until `count` bytes have come or `timeout` has passed; gives what came.
    std::vector<std::uint8_t> receive(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::vector<std::uint8_t> bytes;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::uint8_t buffer[4096];
        while (bytes.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd in{masterFd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&in, 1, static_cast<int>(left.count())) <= 0) break;
            const auto want = std::min(sizeof buffer, count - bytes.size());
            const auto n = ::read(masterFd, buffer, want);
            if (n <= 0) break;
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
        return bytes;
    }

private:
    int masterFd = -1;
    int slaveFd = -1;
    std::string slavePath;
};

}  // namespace tarvel::test
