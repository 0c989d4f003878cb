#include "server/DataFolderLock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/Process.h"
#include "support/TempDir.h"
#ifndef _WIN32
#include <sys/stat.h>

#include "support/ChildProcess.h"
#endif

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tarvel::zef_server::DataFolderLock;
using tarvel::zef_server::folderInUseMessage;
using tarvel::zef_server::folderLostMessage;

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What hold throws, or "" when it held.
std::string holdMessage(DataFolderLock& lock, const fs::path& folder) {
    try {
        lock.hold(folder);
        return "";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

class DataFolderLockTest : public testing::Test {
protected:
    tarvel::test::TempDir dir;
    const fs::path data = dir / "data";
};

TEST_F(DataFolderLockTest, TheFirstHolderIsNamedToTheSecond) {
    DataFolderLock first;
    ASSERT_EQ(holdMessage(first, data), "");  // the folder is made
    EXPECT_EQ(first.folder(), data);
    const auto pid = tarvel::platform::processId();
    EXPECT_EQ(json::parse(readAll(data / DataFolderLock::kFileName)), (json{{"pid", pid}}));

    DataFolderLock second;
    const auto tail = "stop that one, or choose another with -tarvelFolder=<folder> on the command line or in the batch file";
    EXPECT_EQ(holdMessage(second, data), "The data folder '" + data.string() + "' is in use by another ZefServer (process " +
                                             std::to_string(pid) + "): " + tail);
    first.recordPort(8123);
    EXPECT_EQ(json::parse(readAll(data / DataFolderLock::kFileName)), (json{{"pid", pid}, {"port", 8123}}));
    EXPECT_EQ(holdMessage(second, data), "The data folder '" + data.string() + "' is in use by another ZefServer (process " +
                                             std::to_string(pid) + ", port 8123): " + tail);
    EXPECT_EQ(second.folder(), fs::path());
    second.recordPort(9000);  // holds nothing: records nothing
    EXPECT_EQ(json::parse(readAll(data / DataFolderLock::kFileName)).at("port"), 8123);
}

TEST_F(DataFolderLockTest, AReloadKeepsTheFolderOrMovesToAnotherOnceItIsHeld) {
    DataFolderLock lock;
    ASSERT_EQ(holdMessage(lock, data), "");
    lock.recordPort(8000);
    // The same folder by another spelling: kept as it is.
    ASSERT_EQ(holdMessage(lock, data / "." / ""), "");
    EXPECT_EQ(json::parse(readAll(data / DataFolderLock::kFileName)).at("port"), 8000);

    // Another folder that a second holder has: the first one stays held.
    const auto other = dir / "other";
    {
        DataFolderLock second;
        ASSERT_EQ(holdMessage(second, other), "");
        EXPECT_NE(holdMessage(lock, other), "");
        EXPECT_EQ(lock.folder(), data);
        DataFolderLock third;
        EXPECT_NE(holdMessage(third, data), "");
    }
    // Free, the other folder is taken, and only then the first one given up.
    ASSERT_EQ(holdMessage(lock, other), "");
    EXPECT_EQ(lock.folder(), other);
    DataFolderLock fourth;
    EXPECT_EQ(holdMessage(fourth, data), "");
}

TEST(DataFolderInUse, TheRecordNamesWhatItCan) {
    const fs::path folder = "/srv/zef";
    const std::optional<unsigned long> unknown;
    const struct {
        const char* record;
        std::optional<unsigned long> holder;  // as the system names it, where it does
        const char* named;
    } cases[] = {
        {R"({"pid":42,"port":8000})", unknown, " (process 42, port 8000)"},
        {R"({"pid":42})", unknown, " (process 42)"},
        {R"({"port":8000})", unknown, " (port 8000)"},
        {"", unknown, ""},                    // the holder has not written it yet
        {R"({"pid":4)", unknown, ""},         // cut while it is written
        {R"({"pid":"x"})", unknown, ""},      // someone else's content
        {"not a record at all", unknown, ""},
        {R"({"pid":42,"port":8000})", 42ul, " (process 42, port 8000)"},
        // An earlier holder's record, which the holder may not replace: its port is not this one's.
        {R"({"pid":41,"port":8000})", 42ul, " (process 42)"},
        {R"({"port":8000})", 42ul, " (process 42)"},
        {"", 42ul, " (process 42)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        EXPECT_EQ(folderInUseMessage(folder, c.record, c.holder),
                  "The data folder '" + folder.string() + "' is in use by another ZefServer" + c.named +
                      ": stop that one, or choose another with -tarvelFolder=<folder> on the command line or in the "
                      "batch file");
    }
}

TEST_F(DataFolderLockTest, AFolderThatCannotBeWrittenIsNamedWithTheReason) {
    const auto occupied = dir / "occupied";
    std::ofstream(occupied) << "the user's";
    DataFolderLock lock;
    const auto message = holdMessage(lock, occupied / "data");
    EXPECT_EQ(message.rfind("Cannot write the data folder '" + (occupied / "data").string() + "': ", 0), 0u) << message;
    EXPECT_NE(message.find("; choose another with -tarvelFolder=<folder>"), std::string::npos) << message;
    EXPECT_EQ(readAll(occupied), "the user's");
    EXPECT_EQ(lock.folder(), fs::path());

    // A folder where the lock file should be: named as the reason's place.
    fs::create_directories(data / DataFolderLock::kFileName);
    const auto blocked = holdMessage(lock, data);
    EXPECT_EQ(blocked.rfind("Cannot write the data folder '" + data.string() + "': ", 0), 0u) << blocked;
    EXPECT_NE(blocked.find("(ZefServer.lock)"), std::string::npos) << blocked;
}

#ifndef _WIN32
TEST_F(DataFolderLockTest, AFolderTheUserMayNotWriteIsPermissionDenied) {
    fs::permissions(dir.path(), fs::perms(0711));  // the way to it open to the other user
    fs::create_directories(data);
    fs::permissions(data, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    tarvel::test::ChildProcess child(
        [&]() -> std::string {
            DataFolderLock lock;
            const auto message = holdMessage(lock, data);
            const auto expected = "Cannot write the data folder '" + data.string() + "': Permission denied (ZefServer.lock)";
            return message.rfind(expected, 0) == 0 ? "" : message;
        },
        tarvel::test::ChildProcess::User::Unprivileged);
    EXPECT_EQ(child.wait(), "");
    EXPECT_TRUE(fs::is_empty(data));
}
#endif

// A folder moved away, or a link re-pointed, while the server runs: the lock at its path is not
// the one held, so no store may go there and a reload ends the run, rather than writing another
// server's files; what stands at the path now keeps what it has.
TEST_F(DataFolderLockTest, AFolderMovedAwayOrRePointedIsLost) {
    // In the case's folder: "data" with the lock, "other" free, "link" to "data". A change the
    // system refuses gives its reason (Windows moves no folder with an open file in it).
    const struct {
        const char* name;
        const char* held;  // the name the server holds it by
        std::function<std::error_code(const fs::path&)> change;
        bool secondServer;  // a second server holds what now stands at the path
    } cases[] = {
        {"moved away, a fresh folder in its place", "data",
         [](const fs::path& at) {
             std::error_code error;
             fs::rename(at / "data", at / "data.old", error);
             if (!error) fs::create_directories(at / "data");
             return error;
         },
         true},
        {"moved away", "data",
         [](const fs::path& at) {
             std::error_code error;
             fs::rename(at / "data", at / "data.old", error);
             return error;
         },
         false},
#ifndef _WIN32  // Windows removes no file held open; links need a privilege there
        {"its lock file removed", "data",
         [](const fs::path& at) {
             std::error_code error;
             fs::remove(at / "data" / DataFolderLock::kFileName, error);
             return error;
         },
         false},
        {"a link re-pointed", "link",
         [](const fs::path& at) {
             fs::remove(at / "link");
             fs::create_directory_symlink(at / "other", at / "link");
             return std::error_code();
         },
         true},
#endif
    };
    std::string refused;
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto at = dir / std::to_string(++number);
        fs::create_directories(at / "data");
        fs::create_directories(at / "other");
#ifndef _WIN32
        fs::create_directory_symlink(at / "data", at / "link");
#endif
        const auto held = at / c.held;
        DataFolderLock lock;
        ASSERT_EQ(holdMessage(lock, held), "");
        lock.recordPort(8000);
        EXPECT_TRUE(lock.stillHeld());
        if (const auto error = c.change(at)) {
            refused += std::string(refused.empty() ? "" : "; ") + c.name + ": " + error.message();
            continue;
        }
        DataFolderLock second;
        if (c.secondServer) {
            ASSERT_EQ(holdMessage(second, held), "");  // what stands there now is free
            second.recordPort(9000);
        }
        const auto there = readAll(held / DataFolderLock::kFileName);

        EXPECT_FALSE(lock.stillHeld());
        EXPECT_FALSE(lock.stillHeld());  // for good
        EXPECT_EQ(lock.lostMessage(), folderLostMessage(held));
        EXPECT_EQ(holdMessage(lock, held), folderLostMessage(held));  // a reload
        EXPECT_EQ(readAll(held / DataFolderLock::kFileName), there);
    }
    EXPECT_EQ(folderLostMessage("/srv/zef"),
              "The data folder '/srv/zef' was moved away or re-pointed while this ZefServer ran (its lock file is no "
              "longer the one held): stopped rather than write into another folder; start it again, or choose another "
              "with -tarvelFolder=<folder> on the command line or in the batch file");
    if (!refused.empty()) GTEST_SKIP() << "the system refused: " << refused;
}

// The folder held under another name (a link to it, another spelling) is the same folder.
TEST_F(DataFolderLockTest, TheFolderHeldUnderAnotherNameIsKept) {
    fs::create_directories(data);
    DataFolderLock lock;
    ASSERT_EQ(holdMessage(lock, data), "");
    lock.recordPort(8000);
#ifndef _WIN32
    fs::create_directory_symlink(data, dir / "link");
    ASSERT_EQ(holdMessage(lock, dir / "link"), "");
#endif
    ASSERT_EQ(holdMessage(lock, dir / "." / "data" / ""), "");
    EXPECT_TRUE(lock.stillHeld());
    EXPECT_EQ(lock.folder(), data);
    EXPECT_EQ(json::parse(readAll(data / DataFolderLock::kFileName)).at("port"), 8000);
}

#ifndef _WIN32
// Someone's file planted at the lock's name: refused with what it is and what to do.
TEST_F(DataFolderLockTest, APlantedLockFileIsRefusedWithWhatItIs) {
    const auto theirs = dir / "theirs.txt";
    std::ofstream(theirs) << "their content";
    fs::create_directories(data);
    const auto file = data / DataFolderLock::kFileName;
    const struct {
        const char* name;
        std::function<void()> plant;
        std::string reason;
    } cases[] = {
        {"a link", [&] { fs::create_symlink(theirs, file); }, "Not a file but a link (ZefServer.lock); remove it, or "},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }, "Not a regular file (ZefServer.lock); remove it, or "},
        {"a folder", [&] { fs::create_directory(file); }, "Not a regular file (ZefServer.lock); remove it, or "},
        {"a second name", [&] { fs::create_hard_link(theirs, file); },
         "A file with a second name, a hard link (ZefServer.lock); remove that name, or "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        DataFolderLock lock;
        EXPECT_EQ(holdMessage(lock, data), "Cannot write the data folder '" + data.string() + "': " + c.reason +
                                               "choose another with -tarvelFolder=<folder> on the command line or in "
                                               "the batch file");
        fs::remove(file);
    }
    EXPECT_EQ(readAll(theirs), "their content");
}

// A run as root made the lock file; a later run of the same folder as the user may not write
// it. The user's run still holds the folder, and a second start names that run, not the record
// root's run left. A file the user may not even read is named with its owner and the remedy.
TEST_F(DataFolderLockTest, ALockFileLeftByRootStillLocksForTheUser) {
    fs::permissions(dir.path(), fs::perms(0711));  // the way to it open to the other user
    fs::create_directories(data);
    fs::permissions(data, fs::perms(0777));
    const auto file = data / DataFolderLock::kFileName;
    {
        DataFolderLock rootRun;
        ASSERT_EQ(holdMessage(rootRun, data), "");
        rootRun.recordPort(8000);
    }
    const auto rootRecord = readAll(file);
    const auto owner = tarvel::platform::ProcessLock::ownerName(file);
    ASSERT_TRUE(owner);
    const auto tail = "choose another with -tarvelFolder=<folder> on the command line or in the batch file";

    fs::permissions(file, fs::perms(0444));  // root's 0644, as the user sees it
    tarvel::test::ChildProcess readable(
        [&]() -> std::string {
            DataFolderLock userRun;
            if (const auto message = holdMessage(userRun, data); !message.empty()) return message;
            userRun.recordPort(8001);
            DataFolderLock second;
            const auto expected = "The data folder '" + data.string() + "' is in use by another ZefServer (process " +
                                  std::to_string(tarvel::platform::processId()) + "): stop that one, or " + tail;
            const auto message = holdMessage(second, data);
            return message == expected ? "" : message;
        },
        tarvel::test::ChildProcess::User::Unprivileged);
    EXPECT_EQ(readable.wait(), "");
    EXPECT_EQ(readAll(file), rootRecord);

    fs::permissions(file, fs::perms(0));  // not even readable
    tarvel::test::ChildProcess unreadable(
        [&]() -> std::string {
            DataFolderLock userRun;
            const auto expected = "Cannot write the data folder '" + data.string() + "': its lock file ZefServer.lock " +
                                  "belongs to " + *owner + " (left by a run as that user), and this user may not open " +
                                  "it; remove it as " + *owner + ", or " + tail;
            const auto message = holdMessage(userRun, data);
            return message == expected ? "" : message;
        },
        tarvel::test::ChildProcess::User::Unprivileged);
    EXPECT_EQ(unreadable.wait(), "");
}
#endif

}  // namespace
