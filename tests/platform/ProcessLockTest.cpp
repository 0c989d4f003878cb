#include "platform/ProcessLock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using tarvel::platform::ProcessLock;

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ProcessLockTest : public testing::Test {
protected:
    tarvel::test::TempDir dir;
    const fs::path file = dir / "ZefServer.lock";
};

TEST_F(ProcessLockTest, OneHolderAtATimeUntilItLetsGo) {
    ProcessLock first;
    ASSERT_FALSE(first.acquire(file));
    EXPECT_TRUE(first.held());
    ProcessLock second;
    EXPECT_EQ(second.acquire(file), std::errc::device_or_resource_busy);
    EXPECT_FALSE(second.held());
    first.release();
    EXPECT_FALSE(second.acquire(file));
    // Moved, the lock stays held by the new owner.
    ProcessLock moved(std::move(second));
    EXPECT_TRUE(moved.held());
    EXPECT_EQ(first.acquire(file), std::errc::device_or_resource_busy);
}

TEST_F(ProcessLockTest, TheRecordIsReadWhileTheLockIsHeldAndReplacedWhole) {
    EXPECT_FALSE(ProcessLock::readRecord(file));  // no file yet
    ProcessLock lock;
    ASSERT_FALSE(lock.acquire(file));
    EXPECT_EQ(ProcessLock::readRecord(file), "");
    ASSERT_FALSE(lock.record("a longer first record"));
    ASSERT_FALSE(lock.record("short"));
    EXPECT_EQ(ProcessLock::readRecord(file), "short");
    lock.release();
    // The file stays, with what the last holder recorded; a new holder truncates nothing.
    EXPECT_EQ(readAll(file), "short");
    ASSERT_FALSE(lock.acquire(file));
    EXPECT_EQ(readAll(file), "short");
}

TEST_F(ProcessLockTest, WhatCannotBeOpenedForWritingIsRefusedWithTheReason) {
    ProcessLock lock;
    EXPECT_EQ(lock.acquire(dir / "missing" / "ZefServer.lock"), std::errc::no_such_file_or_directory);
    fs::create_directories(file);
    EXPECT_TRUE(lock.acquire(file));  // a folder of that name
    EXPECT_FALSE(lock.held());
    EXPECT_NE(lock.record("x"), std::error_code());
}

#ifndef _WIN32
// Someone else's file put under the lock's name: neither written through a link nor changed
// through a second name.
TEST_F(ProcessLockTest, ALinkAtTheNameIsRefusedAndASecondNameIsNotWritten) {
    const auto theirs = dir / "theirs.txt";
    std::ofstream(theirs) << "their content";
    fs::create_symlink(theirs, file);
    ProcessLock lock;
    EXPECT_EQ(lock.acquire(file), std::errc::too_many_symbolic_link_levels);
    EXPECT_FALSE(ProcessLock::readRecord(file));
    fs::remove(file);
    fs::create_symlink(dir / "nothing", file);  // a dangling link is not made into a file either
    EXPECT_EQ(lock.acquire(file), std::errc::too_many_symbolic_link_levels);
    EXPECT_FALSE(fs::exists(dir / "nothing"));
    fs::remove(file);

    fs::create_hard_link(theirs, file);
    ASSERT_FALSE(lock.acquire(file));  // a lock harms no one
    EXPECT_EQ(lock.record("pid"), std::errc::operation_not_permitted);
    EXPECT_EQ(readAll(theirs), "their content");
}
#endif

}  // namespace
