#include "platform/ProcessLock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>

#include "platform/Process.h"
#include "support/TempDir.h"
#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/ChildProcess.h"
#endif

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
// Someone else's file put under the lock's name: neither locked nor written through a link or a
// second name, and a FIFO does not hold the start up.
TEST_F(ProcessLockTest, OnlyARegularFileOfOneNameIsTheLock) {
    const auto theirs = dir / "theirs.txt";
    std::ofstream(theirs) << "their content";
    const struct {
        const char* name;
        std::function<void()> plant;
        std::errc refused;
    } cases[] = {
        {"a link", [&] { fs::create_symlink(theirs, file); }, std::errc::too_many_symbolic_link_levels},
        {"a dangling link", [&] { fs::create_symlink(dir / "nothing", file); }, std::errc::too_many_symbolic_link_levels},
        {"a second name", [&] { fs::create_hard_link(theirs, file); }, std::errc::too_many_links},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }, std::errc::invalid_argument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        ProcessLock lock;
        EXPECT_EQ(lock.acquire(file), c.refused);
        EXPECT_FALSE(lock.held());
        fs::remove(file);
    }
    EXPECT_EQ(readAll(theirs), "their content");
    EXPECT_FALSE(fs::exists(dir / "nothing"));
}

// A lock file a run as root left (or any this user may only read): the lock is taken through a
// descriptor for reading, and the record, which cannot be replaced, is known by its holder.
TEST_F(ProcessLockTest, AFileThisUserMayOnlyReadIsLockedForReading) {
    fs::permissions(dir.path(), fs::perms(0755));  // the way to it open to the other user
    {
        ProcessLock earlier;
        ASSERT_FALSE(earlier.acquire(file));
        ASSERT_FALSE(earlier.record(R"({"pid":1,"port":8000})"));
    }
    fs::permissions(file, fs::perms(0444));  // root's 0644, as the other user sees it
    tarvel::test::ChildProcess child(
        [&]() -> std::string {
            ProcessLock lock;
            if (const auto error = lock.acquire(file)) return "not held: " + error.message();
            ProcessLock second;
            if (second.acquire(file) != std::errc::device_or_resource_busy) return "held twice";
            if (!lock.record("x")) return "record written";
            if (ProcessLock::holderProcess(file) != tarvel::platform::processId()) return "holder not named";
            return {};
        },
        tarvel::test::ChildProcess::User::Unprivileged);
    EXPECT_EQ(child.wait(), "");
    EXPECT_EQ(readAll(file), R"({"pid":1,"port":8000})");
}

// By the name the system has for the owner; a user it has none for (a container's --user 1234)
// by number.
TEST_F(ProcessLockTest, TheOwnerOfTheFileIsNamed) {
    std::ofstream(file) << "";
    const uid_t self = ::geteuid();
    const passwd* user = ::getpwuid(self);
    EXPECT_EQ(ProcessLock::ownerName(file), user ? std::string(user->pw_name) : "user " + std::to_string(self));
    EXPECT_FALSE(ProcessLock::ownerName(dir / "missing"));
}

TEST_F(ProcessLockTest, AnOwnerWithoutANameIsNamedByNumber) {
    std::ofstream(file) << "";
    uid_t unnamed = ::geteuid();
    if (::getpwuid(unnamed) != nullptr) {
        // Root gives the file to a user the system has no name for.
        if (unnamed != 0) GTEST_SKIP() << "this user has a name, and only root can give a file away";
        for (unnamed = 54321; ::getpwuid(unnamed) != nullptr; ++unnamed) {
        }
        ASSERT_EQ(::chown(file.c_str(), unnamed, static_cast<gid_t>(-1)), 0) << std::strerror(errno);
    }
    EXPECT_EQ(ProcessLock::ownerName(file), "user " + std::to_string(unnamed));
}
#endif

// The system names the holder where it can: a record may be an earlier holder's.
TEST_F(ProcessLockTest, TheHolderIsNamedWhereTheSystemTellsIt) {
    EXPECT_FALSE(ProcessLock::holderProcess(file));
    ProcessLock lock;
    ASSERT_FALSE(lock.acquire(file));
#ifdef _WIN32
    EXPECT_FALSE(ProcessLock::holderProcess(file));
#else
    EXPECT_EQ(ProcessLock::holderProcess(file), tarvel::platform::processId());
    lock.release();
    EXPECT_FALSE(ProcessLock::holderProcess(file));
#endif
}

// The lock is the file held, not its name: a folder moved away, a fresh one in its place or the
// file removed, and the name no longer leads to the lock.
TEST_F(ProcessLockTest, TheFileHeldIsKnownByIdentity) {
    const auto folder = dir / "data";
    fs::create_directories(folder);
    ProcessLock lock;
    EXPECT_EQ(lock.lookAt(folder / "ZefServer.lock"), ProcessLock::Found::OTHER);  // none held
    ASSERT_FALSE(lock.acquire(folder / "ZefServer.lock"));
    EXPECT_EQ(lock.lookAt(folder / "ZefServer.lock"), ProcessLock::Found::HELD);
    EXPECT_EQ(lock.lookAt(folder / "." / "ZefServer.lock"), ProcessLock::Found::HELD);
    EXPECT_EQ(lock.lookAt(dir / "ZefServer.lock"), ProcessLock::Found::OTHER);

    std::error_code moved;
    fs::rename(folder, dir / "data.old", moved);
    if (moved) GTEST_SKIP() << "this system moves no folder with an open file in it: " << moved.message();
    EXPECT_EQ(lock.lookAt(folder / "ZefServer.lock"), ProcessLock::Found::OTHER);
    EXPECT_EQ(lock.lookAt(dir / "data.old" / "ZefServer.lock"), ProcessLock::Found::HELD);
    fs::create_directories(folder);
    std::ofstream(folder / "ZefServer.lock") << "";
    EXPECT_EQ(lock.lookAt(folder / "ZefServer.lock"), ProcessLock::Found::OTHER);
#ifndef _WIN32  // Windows removes no file held open without sharing its removal
    fs::remove(dir / "data.old" / "ZefServer.lock");
    EXPECT_EQ(lock.lookAt(dir / "data.old" / "ZefServer.lock"), ProcessLock::Found::OTHER);
#endif
}

}  // namespace
