#pragma once
// The file sink of the server's logs. It writes as the logging library's rotating file sink did
// (a buffer written at each flush and when full; rotation by size onto "<stem>.<n><ext>", the
// oldest dropped; a count of 0 starts the file over in place), but only into files of its own
// (LogFileClash.h): every open of the log's name, at the start and after each rotation, goes
// through AppendFile.h (never through a link, never waiting on a FIFO, only into a regular file
// with one name), and the file opened must be empty or begin as the server's lines do. A rotation
// renames only such files, and never onto a file that is not one. Where a file stands in the way
// the sink says so once on "cout" (never into a file sink) and goes on: a log it cannot rotate
// starts over in place; a name it cannot open leaves it writing nothing to disk until, at a
// flush, the name is free or holds a log again.

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <spdlog/sinks/base_sink.h>

#include "platform/AppendFile.h"

namespace tarvel::zef_server {

class LogFileSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    /// The log at `path`, its folder made when missing, rotated when a line would take it past
    /// `maxSize` bytes, onto `count` rotated files. spdlog::spdlog_ex, with the reason, when the
    /// file cannot be opened or is not the log's own, and for a size of 0 or a count over 200000.
    LogFileSink(const std::filesystem::path& path, std::size_t maxSize, std::size_t count);
    /// Writes what the buffer holds, as closing a C library file does.
    ~LogFileSink() override;

    LogFileSink(const LogFileSink&) = delete;
    LogFileSink& operator=(const LogFileSink&) = delete;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;
    /// Called in a rotation right after the log's file was renamed away, before its name is
    /// opened again: whatever may appear at the name just then, a test can put there.
    virtual void afterRename() {}

private:
    /// Opens the log's name as the log's file; false with the reason when it is not its own.
    bool openOwn(std::string& why);
    /// openOwn, and when it fails, says why once and writes nothing to disk from now on.
    void openOwnOrStop();
    void rotate();
    /// Renames `from` to `to`, where the log's own file is removed first when `ownThere`.
    std::error_code moveOnto(const std::filesystem::path& from, const std::filesystem::path& to, bool ownThere);
    /// Moves the rotated file `from` one up to `to` when both are the log's own.
    void moveRotated(const std::filesystem::path& from, const std::filesystem::path& to);
    void startOver();
    /// Writes the buffer's first `bytes` (all of it by default) and drops them from the buffer.
    void writeBuffer(std::size_t bytes = static_cast<std::size_t>(-1));
    /// Once in the sink's life, on "cout": what stood in the way at `name` and what the log does.
    void tell(const std::filesystem::path& name, const std::string& why, const char* outcome);

    const std::filesystem::path logPath;
    const std::filesystem::path name;
    const std::size_t maxSize;
    const std::size_t count;
    platform::AppendFolder folder;
    platform::AppendFile file;
    spdlog::memory_buf_t buffer;
    std::size_t currentSize = 0;
    bool told = false;
};

}  // namespace tarvel::zef_server
