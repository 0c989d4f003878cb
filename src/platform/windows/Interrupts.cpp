#include "platform/Interrupts.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <string>
#include <system_error>
#include <thread>

namespace tarvel::platform {
namespace {

// The C runtime runs a SIGINT handler for Ctrl+C on a thread the console makes for it, and runs
// it on the raising thread for raise(). Either way the handler only notes the signal and wakes
// the watcher, so the callback always runs on the watcher, as on Linux.

HANDLE wakeUp = nullptr;                   // auto-reset: one wake-up per interrupt or stop
std::atomic<int> pendingSignal{0};         // 0: none (no signal has number 0)
std::atomic<bool> handled{false};
std::atomic<bool> stopping{false};
std::function<void(int)> interruptCallback;
std::thread watcher;

void onSignal(int signal) {
    // The runtime has already put this signal back to its default handling.
    if (handled.exchange(true)) {
        // A second interrupt that got in before the first one had disarmed the other signal.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    pendingSignal = signal;
    ::SetEvent(wakeUp);
}

void watch() {
    for (;;) {
        ::WaitForSingleObject(wakeUp, INFINITE);
        if (stopping) return;
        if (const int signal = pendingSignal.exchange(0); signal != 0) interruptCallback(signal);
    }
}

}  // namespace

void startInterruptWatcher(std::function<void(int signal)> onInterrupt) {
    wakeUp = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (wakeUp == nullptr) throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "CreateEvent");
    stopping = false;
    pendingSignal = 0;
    interruptCallback = std::move(onInterrupt);
    watcher = std::thread(watch);
}

void stopInterruptWatcher() {
    disarmInterrupts();
    if (watcher.joinable()) {
        stopping = true;
        ::SetEvent(wakeUp);
        watcher.join();
    }
    if (wakeUp != nullptr) ::CloseHandle(wakeUp);
    wakeUp = nullptr;
    interruptCallback = nullptr;
}

void armStopRequests() {
    handled = false;
    std::signal(SIGTERM, onSignal);
}

void armInterruptHandler() {
    armStopRequests();
    std::signal(SIGINT, onSignal);
}

void disarmInterruptHandler() { std::signal(SIGINT, SIG_DFL); }

void disarmInterrupts() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

bool isStopRequest(int signal) { return signal == SIGTERM; }

std::string signalName(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        default: return "signal " + std::to_string(signal);
    }
}

}  // namespace tarvel::platform
