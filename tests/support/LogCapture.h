#pragma once
// Records what module loggers write, as "level text" lines, for as long as it lives; the
// loggers get their sinks and levels back afterwards. Make it before the threads that log start
// and drop it after they ended: a logger's sink list is not safe to swap while others log.
// Lines below the given level (trace: all of them) are not even formatted, which keeps a busy
// test's logging cheap.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

namespace tarvel::test {

class LogCapture {
public:
    explicit LogCapture(std::shared_ptr<spdlog::logger> logger, spdlog::level::level_enum level = spdlog::level::trace)
        : LogCapture({std::move(logger)}, "%l %v", level) {}

    /// Keeps the last `capacity` lines instead of 1024.
    LogCapture(std::shared_ptr<spdlog::logger> logger, std::size_t capacity)
        : LogCapture({std::move(logger)}, "%l %v", spdlog::level::trace, capacity) {}

    /// Several loggers into one record, in the order they wrote; `pattern` as spdlog's, e.g.
    /// "%n %v" to tell the loggers apart.
    LogCapture(std::vector<std::shared_ptr<spdlog::logger>> loggers, const char* pattern,
               spdlog::level::level_enum level = spdlog::level::trace, std::size_t capacity = 1024)
        : sink(std::make_shared<Sink>(capacity)) {
        sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(pattern, spdlog::pattern_time_type::local, ""));
        for (auto& logger : loggers) {
            saved.push_back({logger, logger->sinks(), logger->level()});
            logger->sinks() = {sink};
            logger->set_level(level);
        }
    }
    ~LogCapture() {
        for (auto& s : saved) {
            s.logger->sinks() = s.sinks;
            s.logger->set_level(s.level);
        }
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    /// Every line so far, oldest first, e.g. "critical ASIO server 'x' restarted".
    std::vector<std::string> lines() const { return sink->last(); }

    /// Waits until a line holds `text`; that line, or nothing after `timeout`.
    std::optional<std::string> waitFor(const std::string& text,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
        std::optional<std::string> found;
        waitUntil(
            [&](const std::vector<std::string>& all) {
                for (const auto& line : all) {
                    if (line.find(text) == std::string::npos) continue;
                    found = line;
                    return true;
                }
                return false;
            },
            timeout);
        return found;
    }

    /// How many lines so far equal `line`.
    std::size_t count(const std::string& line) const { return countIn(lines(), line); }

    /// Waits until `count` lines equal `line`; false after `timeout`.
    bool waitForCount(const std::string& line, std::size_t count, std::chrono::milliseconds timeout) const {
        return waitUntil([&](const std::vector<std::string>& all) { return countIn(all, line) >= count; }, timeout);
    }

private:
    static std::size_t countIn(const std::vector<std::string>& all, const std::string& line) {
        std::size_t n = 0;
        for (const auto& l : all) n += l == line ? 1 : 0;
        return n;
    }

    // Looks at the lines again each time one is written, until `done` says so or time runs out.
    template <typename Done>
    bool waitUntil(Done&& done, std::chrono::milliseconds timeout) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::unique_lock lock(sink->mutex);
        for (;;) {
            const auto seen = sink->written;
            lock.unlock();
            if (done(lines())) return true;
            lock.lock();
            if (!sink->wrote.wait_until(lock, deadline, [&] { return sink->written != seen; })) return false;
        }
    }

    // The last lines as formatted (as spdlog's ring buffer keeps them), telling waiters about each.
    class Sink final : public spdlog::sinks::base_sink<std::mutex> {
    public:
        explicit Sink(std::size_t capacity) : capacity(capacity) {}

        std::vector<std::string> last() {
            std::lock_guard lock(mutex_);
            return {kept.begin(), kept.end()};
        }

        std::mutex mutex;  // over `written`
        std::condition_variable wrote;
        std::size_t written = 0;

    protected:
        void sink_it_(const spdlog::details::log_msg& message) override {
            spdlog::memory_buf_t formatted;
            formatter_->format(message, formatted);
            if (kept.size() == capacity) kept.pop_front();
            kept.emplace_back(formatted.data(), formatted.size());
            std::lock_guard lock(mutex);
            ++written;
            wrote.notify_all();
        }
        void flush_() override {}

    private:
        const std::size_t capacity;
        std::deque<std::string> kept;
    };

    struct Saved {
        std::shared_ptr<spdlog::logger> logger;
        std::vector<spdlog::sink_ptr> sinks;
        spdlog::level::level_enum level;
    };
    std::vector<Saved> saved;
    std::shared_ptr<Sink> sink;
};

}  // namespace tarvel::test
