// The server's log file sink: the lines, sizes and rotated files the logging library's rotating
// sink made, written only into files of its own, whatever appears at its names while it runs.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include "base/Loggers.h"
#include "config/LogFileClash.h"
#include "config/LogFileSink.h"
#include "config/Logging.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
namespace loggers = tarvel::zef_server::loggers;
using tarvel::test::LogCapture;
using tarvel::zef_server::kFileLogPattern;
using tarvel::zef_server::LogFileSink;
using tarvel::zef_server::startup::config::startsLikeServerLog;

const std::string kUserNotes = "my own notes\n";
const std::string kLogLine = "[I][2024-05-01 12:00:00.123456] [4242] [ZefServer] Started\n";

std::string contentOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// Every entry of the folder: a file by its content, a folder as "/", a link as "-> target",
// anything else (a FIFO) as "|".
std::map<std::string, std::string> entriesOf(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        const auto status = entry.symlink_status();
        if (fs::is_symlink(status)) {
            entries[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (fs::is_regular_file(status)) {
            entries[name] = contentOf(entry.path());
        } else if (fs::is_directory(status)) {
            entries[name] = "/";
        } else {
            entries[name] = "|";
        }
    }
    return entries;
}

// A line of the file pattern with a message of `i`'s own length, at one fixed time, so two sinks
// given the same lines write the same bytes.
class Lines {
public:
    spdlog::details::log_msg operator()(int i) {
        text = "line " + std::to_string(i) + " " + std::string(static_cast<std::size_t>(i * 37 % 150), 'x');
        return spdlog::details::log_msg(kTime, spdlog::source_loc{}, "ZefServer", spdlog::level::info, text);
    }

private:
    static inline const spdlog::log_clock::time_point kTime{std::chrono::hours(24 * 365 * 30)};
    std::string text;
};

// A sink that, in a rotation, puts something at the log's name right after its file was renamed
// away: what a user or a program watching the folder may do just then.
class PlantingSink final : public LogFileSink {
public:
    PlantingSink(const fs::path& path, std::size_t size, std::size_t count, std::function<void()> plant)
        : LogFileSink(path, size, count), plant(std::move(plant)) {}

protected:
    void afterRename() override {
        if (plant) std::exchange(plant, nullptr)();
    }

private:
    std::function<void()> plant;
};

class LogFileSinkTest : public testing::Test {
protected:
    std::shared_ptr<spdlog::logger> loggerOn(const std::shared_ptr<LogFileSink>& sink) {
        sink->set_pattern(kFileLogPattern);
        return std::make_shared<spdlog::logger>("ZefServer", sink);
    }

    tarvel::test::TempDir dir;
    const fs::path folder = dir / "Log";
    const fs::path log = folder / "ZefServer.log";
    const fs::path userFolder = dir / "user";
};

// Format, buffering, sizes, rotated names and counts are the library sink's: the same lines,
// given to both, leave the same files with the same bytes.
TEST_F(LogFileSinkTest, WritesAndRotatesAsTheLibrarysSinkDid) {
    const struct {
        const char* name;
        std::size_t size;
        std::size_t count;
    } cases[] = {
        {"count 0, starts over in place", 1024, 0},
        {"count 1", 1024, 1},
        {"count 3", 2000, 3},
        {"no rotation", 1 << 20, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ours = dir / c.name / "ours";
        const auto theirs = dir / c.name / "theirs";
        for (const auto& at : {ours, theirs}) {
            fs::create_directories(at);
            write(at / "ZefServer.log", kLogLine);  // appended to, as at a restart
        }
        {
            const auto mine = std::make_shared<LogFileSink>(ours / "ZefServer.log", c.size, c.count);
            const auto library =
                std::make_shared<spdlog::sinks::rotating_file_sink_mt>((theirs / "ZefServer.log").native(), c.size, c.count);
            mine->set_pattern(kFileLogPattern);
            library->set_pattern(kFileLogPattern);
            Lines lines;
            for (int i = 0; i < 300; ++i) {
                const auto message = lines(i);
                mine->log(message);
                library->log(message);
                if (i % 97 == 0) {
                    mine->flush();
                    library->flush();
                    EXPECT_EQ(entriesOf(ours), entriesOf(theirs)) << "after line " << i;
                }
            }
            const auto last = lines(300);
            mine->log(last);
            library->log(last);
        }
        // Closed: what the buffers held is written.
        const auto files = entriesOf(ours);
        EXPECT_EQ(files, entriesOf(theirs));
        EXPECT_EQ(files.size(), c.size < 4096 ? c.count + 1 : 1u);
    }
}

// A user's file at a rotated name, made while the server runs, is never renamed over nor moved:
// the log rotates what it can, says so once on the console, and keeps within its size.
TEST_F(LogFileSinkTest, ARotationLeavesWhatIsNotItsOwn) {
    const struct {
        const char* name;
        std::size_t count;
        const char* at;       // in the log folder
        const char* content;  // "/": a folder
        const char* why;
        const char* outcome;
        std::vector<std::string> logs;  // the log's own files afterwards
    } cases[] = {
        {"the user's notes at the first rotated name", 2, "ZefServer.1.log", "my own notes\n", "no log the server wrote",
         "it is left as it is, and the log starts over in place", {"ZefServer.log"}},
        {"the user's notes at the last rotated name", 2, "ZefServer.2.log", "my own notes\n", "no log the server wrote",
         "it is left as it is", {"ZefServer.1.log", "ZefServer.log"}},
        {"a folder at the rotated name", 1, "ZefServer.1.log", "/", "no regular file",
         "it is left as it is, and the log starts over in place", {"ZefServer.log"}},
        {"an almost-log line", 1, "ZefServer.1.log", "[I][2024-05-01 12:00:00] [1] [x] y\n", "no log the server wrote",
         "it is left as it is, and the log starts over in place", {"ZefServer.log"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        LogCapture console(loggers::cout());
        const auto logger = loggerOn(std::make_shared<LogFileSink>(log, 1024, c.count));
        logger->info("started");
        // After the start, as a user would.
        if (std::string(c.content) == "/") {
            fs::create_directory(folder / c.at);
        } else {
            write(folder / c.at, c.content);
        }
        const auto before = entriesOf(folder).at(c.at);
        for (int i = 0; i < 100; ++i) logger->info("line {} of a log that rotates a few times", i);
        logger->flush();

        auto files = entriesOf(folder);
        EXPECT_EQ(files.at(c.at), before);
        files.erase(c.at);
        std::vector<std::string> logs;
        for (const auto& [name, content] : files) {
            logs.push_back(name);
            EXPECT_TRUE(startsLikeServerLog(content)) << name;
            EXPECT_LE(content.size(), 1024u) << name;
        }
        EXPECT_EQ(logs, c.logs);
        const auto lines = console.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines.front(), "error File log rotation: " + log.string() + "\n  --'" + (folder / c.at).string() +
                                     "' is " + c.why + ": " + c.outcome);
    }
}

// What is no log of its own at the start is refused with the reason, and left as it was.
TEST_F(LogFileSinkTest, TheStartRefusesAFileNotItsOwn) {
    fs::create_directories(userFolder);
    write(userFolder / "plan.log", kLogLine);
    write(userFolder / "empty.txt", "");
    const struct {
        const char* name;
        std::function<void()> make;
        const char* refusal;
    } cases[] = {
        {"the user's notes", [&] { write(log, kUserNotes); }, "it is no log the server wrote"},
        {"a folder", [&] { fs::create_directory(log); }, "it is a folder"},
#ifndef _WIN32  // under wine a Linux link is no link to Windows code, and the tests make no others
        {"a link to a log", [&] { fs::create_symlink(userFolder / "plan.log", log); }, "it is a link"},
        {"a link to nothing", [&] { fs::create_symlink(userFolder / "none.log", log); }, "it is a link"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }, "it is no regular file"},
#endif
        {"a second name of the user's empty file", [&] { fs::create_hard_link(userFolder / "empty.txt", log); },
         "it is a file with another name too (a hard link)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        c.make();
        const auto before = entriesOf(folder);
        const auto user = entriesOf(userFolder);
        try {
            LogFileSink sink(log, 1024, 1);
            ADD_FAILURE() << "taken";
        } catch (const spdlog::spdlog_ex& e) {
            EXPECT_STREQ(e.what(), c.refusal);
        }
        EXPECT_EQ(entriesOf(folder), before);
        EXPECT_EQ(entriesOf(userFolder), user);
    }
}

#ifndef _WIN32
// Runs `work` on a thread of its own; false when it has not ended within a minute: it waits, on
// a FIFO at `fifo`, which a reader then drains until it ends.
bool endsWithoutWaiting(const std::function<void()>& work, const fs::path& fifo) {
    std::promise<void> done;
    auto ended = done.get_future();
    std::thread worker([&] {
        work();
        done.set_value();
    });
    const bool inTime = ended.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    if (!inTime) {
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        char drained[4096];
        while (ended.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            while (reader >= 0 && ::read(reader, drained, sizeof drained) > 0) {
            }
        }
        if (reader >= 0) ::close(reader);
    }
    worker.join();
    return inTime;
}

// Whatever takes the log's name while the server runs (right after a rotation renamed its file
// away, or in place of the file itself) is never written through, emptied or waited on: the log
// says so once, writes nothing to disk while the name is not its own, and takes the name again
// at a flush once it is free.
TEST_F(LogFileSinkTest, WhatTakesItsNameIsNeverWrittenThrough) {
    enum When { AFTER_THE_RENAME, IN_PLACE_OF_THE_FILE };
    enum What { LINK, FIFO, SECOND_NAME, USER_FILE };
    const struct {
        const char* name;
        std::size_t count;
        When when;
        What what;
        const char* why;
    } cases[] = {
        {"a link after the rename", 1, AFTER_THE_RENAME, LINK, "a link"},
        {"a FIFO after the rename", 1, AFTER_THE_RENAME, FIFO, "no regular file"},
        {"a second name of the user's empty file after the rename", 2, AFTER_THE_RENAME, SECOND_NAME,
         "a file with another name too (a hard link)"},
        {"the user's file after the rename", 1, AFTER_THE_RENAME, USER_FILE, "no log the server wrote"},
        {"a link with a count of 0", 0, IN_PLACE_OF_THE_FILE, LINK, "a link"},
        {"a FIFO with a count of 0", 0, IN_PLACE_OF_THE_FILE, FIFO, "no regular file"},
        {"a second name of the user's empty file with a count of 0", 0, IN_PLACE_OF_THE_FILE, SECOND_NAME,
         "a file with another name too (a hard link)"},
        {"a link in place of the file", 2, IN_PLACE_OF_THE_FILE, LINK, "a link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::remove_all(userFolder);
        fs::create_directories(folder);
        fs::create_directories(userFolder);
        const auto notes = userFolder / (c.what == SECOND_NAME ? "empty.txt" : "notes.txt");
        write(notes, c.what == SECOND_NAME ? "" : kUserNotes);
        const auto plant = [&] {
            switch (c.what) {
                case LINK: fs::create_symlink(notes, log); break;
                case FIFO: ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); break;
                case SECOND_NAME: fs::create_hard_link(notes, log); break;
                case USER_FILE: write(log, kUserNotes); break;
            }
        };
        LogCapture console(loggers::cout());
        auto sink = std::make_shared<PlantingSink>(log, 1024, c.count,
                                                   c.when == AFTER_THE_RENAME ? std::function<void()>(plant) : nullptr);
        const auto logger = loggerOn(sink);
        logger->info("started");
        logger->flush();
        if (c.when == IN_PLACE_OF_THE_FILE) {
            fs::remove(log);
            plant();
        }
        const auto user = entriesOf(userFolder);
        const auto written = [&] {
            for (int i = 0; i < 60; ++i) logger->info("line {} of a log that rotates", i);
            logger->warn("a warning is flushed at once");
            logger->flush();
        };
        ASSERT_TRUE(endsWithoutWaiting(written, log));
        const auto planted = entriesOf(folder).at("ZefServer.log");
        const auto rotated = entriesOf(folder);

        // Nothing more goes to disk while the name is not the log's own, and it is told once.
        ASSERT_TRUE(endsWithoutWaiting(written, log));
        EXPECT_EQ(entriesOf(folder), rotated);
        EXPECT_EQ(entriesOf(userFolder), user);
        const std::map<What, std::string> left = {
            {LINK, "-> " + notes.string()}, {FIFO, "|"}, {SECOND_NAME, ""}, {USER_FILE, kUserNotes}};
        EXPECT_EQ(planted, left.at(c.what));
        const auto lines = console.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines.front(), "error File log rotation: " + log.string() + "\n  --'" + log.string() + "' is " + c.why +
                                     ": nothing is written to disk until the name is free or holds the log's own file "
                                     "again");

        // Free again: the next flush takes the name, and the lines after it are written.
        fs::remove(log);
        logger->flush();
        logger->info("back");
        logger->flush();
        const auto content = contentOf(log);
        EXPECT_TRUE(startsLikeServerLog(content)) << content;
        EXPECT_NE(content.find("] back"), std::string::npos) << content;
        EXPECT_EQ(content.find("line"), std::string::npos) << content;
        EXPECT_EQ(entriesOf(userFolder), user);
    }
}
#else
TEST_F(LogFileSinkTest, WhatTakesItsNameIsNeverWrittenThrough) {
    GTEST_SKIP() << "Linux only: Windows has no FIFOs, and under wine a Linux link is no link to Windows code";
}
#endif

}  // namespace
