#pragma once
// A settings source in memory whose calls can be held at a gate until the test lets them go,
// with a look the test controls: so the tests see who waits for whom without timing anything.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "settings/SourceBase.h"

namespace tarvel::test {

/// Holds the next call that passes it until released.
class Gate {
public:
    void holdNext() {
        const std::lock_guard<std::mutex> lock(mutex);
        holdOne = true;
    }
    /// Whether a call is held there, within `limit`.
    bool waitHeld(std::chrono::seconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] { return held; });
    }
    void release() {
        const std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> lock(mutex);
        if (!holdOne) return;
        holdOne = false;
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        held = false;
        released = false;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool holdOne = false;
    bool held = false;
    bool released = false;
};

class GatedSource final : public settings_manager::SourceBase {
public:
    explicit GatedSource(std::string text = "") : text(std::move(text)) {}

    std::string read() override {
        count(reads);
        readGate.pass();
        const std::lock_guard<std::mutex> lock(mutex);
        return text;
    }
    void write(std::string written) override {
        writeGate.pass();
        const std::lock_guard<std::mutex> lock(mutex);
        text = written;
        writes.push_back(std::move(written));
        ++version;
    }
    std::optional<settings_manager::SourceLook> look() override {
        count(looks);
        lookGate.pass();
        const std::lock_guard<std::mutex> lock(mutex);
        if (!hasLook) return std::nullopt;
        settings_manager::SourceLook look;
        look.version[0] = version;
        look.settled = settled;
        return look;
    }

    /// A change made from outside; `sameVersion`: one the look does not tell (same tick, same size).
    void edit(std::string edited, bool sameVersion = false) {
        const std::lock_guard<std::mutex> lock(mutex);
        text = std::move(edited);
        if (!sameVersion) ++version;
    }
    /// What the looks say from now on: none at all, or whether the text has settled.
    void setLook(bool given, bool isSettled = true) {
        const std::lock_guard<std::mutex> lock(mutex);
        hasLook = given;
        settled = isSettled;
    }
    int readCount() const {
        const std::lock_guard<std::mutex> lock(mutex);
        return reads;
    }
    std::vector<std::string> written() const {
        const std::lock_guard<std::mutex> lock(mutex);
        return writes;
    }
    /// Waits until the looks taken in all come to `n` (10 s at most).
    bool waitLooks(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        return counted.wait_for(lock, std::chrono::seconds(10), [&] { return looks >= n; });
    }
    int lookCount() const {
        const std::lock_guard<std::mutex> lock(mutex);
        return looks;
    }

    Gate readGate;
    Gate writeGate;
    Gate lookGate;

private:
    void count(int& counter) {
        const std::lock_guard<std::mutex> lock(mutex);
        ++counter;
        counted.notify_all();
    }

    mutable std::mutex mutex;
    std::condition_variable counted;
    std::string text;
    std::vector<std::string> writes;
    std::int64_t version = 0;
    bool hasLook = true;
    bool settled = true;
    int reads = 0;
    int looks = 0;
};

}  // namespace tarvel::test
