#pragma once
// Records what one module logger writes, as "level text" lines, for as long as it lives; the
// logger gets its sinks and level back afterwards. Make it before the threads that log start
// and drop it after they ended: a logger's sink list is not safe to swap while others log.

#include <memory>
#include <string>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ringbuffer_sink.h>

namespace tarvel::test {

class LogCapture {
public:
    /// Keeps the last `capacity` lines.
    explicit LogCapture(std::shared_ptr<spdlog::logger> logger, std::size_t capacity = 1024)
        : logger(std::move(logger)), savedSinks(this->logger->sinks()), savedLevel(this->logger->level()),
          sink(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(capacity)) {
        sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%l %v", spdlog::pattern_time_type::local, ""));
        this->logger->sinks() = {sink};
        this->logger->set_level(spdlog::level::trace);
    }
    ~LogCapture() {
        logger->sinks() = savedSinks;
        logger->set_level(savedLevel);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    /// Every line so far, oldest first, e.g. "critical ASIO server 'x' restarted".
    std::vector<std::string> lines() const { return sink->last_formatted(); }

    /// How many lines so far equal `line`.
    std::size_t count(const std::string& line) const {
        std::size_t n = 0;
        for (const auto& l : lines()) n += l == line ? 1 : 0;
        return n;
    }

private:
    std::shared_ptr<spdlog::logger> logger;
    std::vector<spdlog::sink_ptr> savedSinks;
    spdlog::level::level_enum savedLevel;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink;
};

}  // namespace tarvel::test
