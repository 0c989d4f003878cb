#include "platform/Interrupts.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

namespace tarvel::platform {
namespace {

constexpr unsigned char kStopWatcher = 0;  // no signal has number 0

int pipeEnds[2] = {-1, -1};             // [0] read by the watcher, [1] written by the handler
std::atomic<bool> handled{false};       // lock-free, so the handler may touch it
std::function<void(int)> interruptCallback;
std::thread watcher;
// Hang-ups ignored from the start (nohup) stay ignored.
bool hangUpsIgnored = false;

static_assert(std::atomic<bool>::is_always_lock_free);

void setHandler(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // All three are blocked while the handler runs, so another one waits until the first is
    // handled: an interrupt then finds its default handling and ends the process.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGHUP);
    sigaction(signal, &action, nullptr);
}

// Only async-signal-safe calls here.
extern "C" void onSignal(int signal) {
    const int savedErrno = errno;
    const bool first = !handled.exchange(true);
    if (first) {
        setHandler(SIGINT, SIG_DFL);
        setHandler(SIGTERM, SIG_DFL);
    }
    // A closed terminal's hang-up comes twice, from the terminal and from the shell: the second
    // asks for the same stop again, nothing more.
    if (first || signal == SIGHUP) {
        const auto byte = static_cast<unsigned char>(signal);
        [[maybe_unused]] const auto written = write(pipeEnds[1], &byte, 1);
    } else {
        // A second interrupt that got in on another thread at the same moment.
        setHandler(signal, SIG_DFL);
        raise(signal);
    }
    errno = savedErrno;
}

void watch() {
    for (;;) {
        unsigned char byte = 0;
        const auto got = read(pipeEnds[0], &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got != 1 || byte == kStopWatcher) return;
        interruptCallback(byte);
    }
}

}  // namespace

void startInterruptWatcher(std::function<void(int signal)> onInterrupt) {
    signal(SIGPIPE, SIG_IGN);  // a closed connection is an error code, not the end of the process
    signal(SIGXFSZ, SIG_IGN);  // so is a write past a file size limit (EFBIG)
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    // The handler must never block: with the pipe full, a byte is dropped instead.
    fcntl(pipeEnds[1], F_SETFL, fcntl(pipeEnds[1], F_GETFL) | O_NONBLOCK);
    interruptCallback = std::move(onInterrupt);
    // The watcher is made with the signals blocked, so they always go to another thread: the
    // one that reads the pipe need never be the one interrupted to fill it.
    struct sigaction hangUp {};
    sigaction(SIGHUP, nullptr, &hangUp);
    hangUpsIgnored = hangUp.sa_handler == SIG_IGN;
    sigset_t interrupts;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    sigaddset(&interrupts, SIGHUP);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
    watcher = std::thread(watch);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void stopInterruptWatcher() {
    disarmInterrupts();
    if (watcher.joinable()) {
        const auto byte = kStopWatcher;
        while (write(pipeEnds[1], &byte, 1) < 0 && errno == EINTR) {
        }
        watcher.join();
    }
    for (auto& end : pipeEnds) {
        if (end >= 0) close(end);
        end = -1;
    }
    interruptCallback = nullptr;
}

void armStopRequests() {
    handled = false;
    setHandler(SIGTERM, onSignal);
    if (!hangUpsIgnored) setHandler(SIGHUP, onSignal);
}

void armInterruptHandler() {
    armStopRequests();
    setHandler(SIGINT, onSignal);
}

void disarmInterruptHandler() { setHandler(SIGINT, SIG_DFL); }

void disarmInterrupts() {
    setHandler(SIGINT, SIG_DFL);
    setHandler(SIGTERM, SIG_DFL);
    setHandler(SIGHUP, hangUpsIgnored ? SIG_IGN : SIG_DFL);
}

bool isStopRequest(int signal) { return signal == SIGTERM || signal == SIGHUP; }

std::string signalName(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "signal " + std::to_string(signal);
    }
}

}  // namespace tarvel::platform
