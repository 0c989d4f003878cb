#pragma once
// Windows only: two COM ports joined like a null-modem cable, the code under test on one end,
// the test playing the device on the other. scripts/test-windows makes them under wine (socat
// joins two pseudo-terminals, each named as a COM port of the wine prefix) and lists them in
// ZEF_TEST_COM_PAIRS as "COM10:COM11,COM12:COM13,...". A test claims a free pair for its life:
// tests run in parallel processes, and wine does not keep a port to the process that opened it
// first, so each pair has a named mutex of its own.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarvel::test {

class ComPortPair {
public:
    /// Claims the first free pair, waiting up to `patience` for one; ready() tells whether it did.
    explicit ComPortPair(std::chrono::milliseconds patience = std::chrono::seconds(60)) {
        const char* list = std::getenv("ZEF_TEST_COM_PAIRS");
        if (list == nullptr || *list == '\0') {
            reason = "no COM port pairs: ZEF_TEST_COM_PAIRS is set by scripts/test-windows";
            return;
        }
        std::vector<std::pair<std::string, std::string>> pairs;
        std::stringstream entries(list);
        for (std::string entry; std::getline(entries, entry, ',');) {
            const auto colon = entry.find(':');
            if (colon != std::string::npos) pairs.emplace_back(entry.substr(0, colon), entry.substr(colon + 1));
        }
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!claim(pairs)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                reason = "every COM port pair stayed in use";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        device = open(theirs);
        if (device == INVALID_HANDLE_VALUE) {
            reason = "cannot open " + theirs + " (" + std::to_string(::GetLastError()) + ")";
            return;
        }
        drain(device);
        // What an earlier test left on our end goes too.
        if (const HANDLE ourEnd = open(ours); ourEnd != INVALID_HANDLE_VALUE) {
            drain(ourEnd);
            ::CloseHandle(ourEnd);
        }
    }
    ~ComPortPair() {
        if (device != INVALID_HANDLE_VALUE) {
            drain(device);
            ::CloseHandle(device);
        }
        if (mutex != nullptr) {
            ::ReleaseMutex(mutex);
            ::CloseHandle(mutex);
        }
    }
    ComPortPair(const ComPortPair&) = delete;
    ComPortPair& operator=(const ComPortPair&) = delete;

    bool ready() const { return reason.empty(); }
    /// Why the pair is not ready.
    const std::string& why() const { return reason; }
    /// The port the code under test opens, e.g. "COM10".
    const std::string& name() const { return ours; }

    /// Writes every byte to the line, as the device would.
    void send(const std::vector<std::uint8_t>& bytes) const {
        DWORD written = 0;
        if (!::WriteFile(device, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
            written != bytes.size()) {
            throw std::runtime_error("write to " + theirs);
        }
    }

    /// Reads until `count` bytes have come or `timeout` has passed; gives what came.
    std::vector<std::uint8_t> receive(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::vector<std::uint8_t> bytes;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::uint8_t buffer[4096];
        while (bytes.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            // Back as soon as any byte is there, or after `left` with none.
            COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, static_cast<DWORD>(left.count()), 0, 0};
            ::SetCommTimeouts(device, &timeouts);
            DWORD got = 0;
            const auto want = static_cast<DWORD>(std::min(sizeof buffer, count - bytes.size()));
            if (!::ReadFile(device, buffer, want, &got, nullptr)) break;
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        return bytes;
    }

private:
    bool claim(const std::vector<std::pair<std::string, std::string>>& pairs) {
        for (const auto& [first, second] : pairs) {
            const auto name = "Local\\ZefServerTest." + first;
            const HANDLE candidate = ::CreateMutexA(nullptr, FALSE, name.c_str());
            if (candidate == nullptr) continue;
            const DWORD got = ::WaitForSingleObject(candidate, 0);
            if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) {
                mutex = candidate;
                ours = first;
                theirs = second;
                return true;
            }
            ::CloseHandle(candidate);
        }
        return false;
    }

    static HANDLE open(const std::string& port) {
        return ::CreateFileA(("\\\\.\\" + port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                             nullptr);
    }

    // Reads whatever waits until the line has been quiet for a moment.
    static void drain(HANDLE port) {
        COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, 20, 0, 0};
        ::SetCommTimeouts(port, &timeouts);
        std::uint8_t buffer[4096];
        for (DWORD got = 1; got > 0;) {
            if (!::ReadFile(port, buffer, sizeof buffer, &got, nullptr)) break;
        }
    }

    HANDLE mutex = nullptr;
    HANDLE device = INVALID_HANDLE_VALUE;
    std::string ours;
    std::string theirs;
    std::string reason;
};

/// Whether the process runs under wine, where some Windows behaviour is missing.
inline bool underWine() {
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace tarvel::test
