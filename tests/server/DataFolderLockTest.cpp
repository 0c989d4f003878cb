#include "server/DataFolderLock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "platform/Process.h"
#include "support/TempDir.h"
#ifndef _WIN32
#include "support/ChildProcess.h"
#endif

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tarvel::zef_server::DataFolderLock;
using tarvel::zef_server::folderInUseMessage;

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
    const struct {
        const char* record;
        const char* holder;
    } cases[] = {
        {R"({"pid":42,"port":8000})", " (process 42, port 8000)"},
        {R"({"pid":42})", " (process 42)"},
        {R"({"port":8000})", " (port 8000)"},
        {"", ""},                    // the holder has not written it yet
        {R"({"pid":4)", ""},         // cut while it is written
        {R"({"pid":"x"})", ""},      // someone else's content
        {"not a record at all", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        EXPECT_EQ(folderInUseMessage(folder, c.record),
                  "The data folder '" + folder.string() + "' is in use by another ZefServer" + c.holder +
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

}  // namespace
