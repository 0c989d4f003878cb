#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helpers/Files.h"
#include "server/GenericError.h"
#include "support/FileSizeLimit.h"
#include "support/ChildProcess.h"
#include "support/ExpectError.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvel::helpers;
using tarvel::generic_error::GenericError;
using tarvel::test::expectSystemError;
using tarvel::test::TempDir;

void touch(const fs::path& path, const std::string& content = {}) { std::ofstream(path) << content; }

class Files : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(Files, ReadFileTellsMissingFromEmpty) {
    touch(dir / "empty");
    touch(dir / "data", std::string("a\0b\r\n", 5));
    fs::create_directory(dir / "folder");

    EXPECT_EQ(readFile(dir / "missing"), std::nullopt);
    EXPECT_EQ(readFile(dir / "folder"), std::nullopt);
    EXPECT_EQ(readFile(dir / "empty"), std::optional<std::string>(""));
    EXPECT_EQ(readFile(dir / "data"), std::optional<std::string>(std::string("a\0b\r\n", 5)));
}

TEST_F(Files, ReadTextAndBinary) {
    touch(dir / "empty");
    touch(dir / "text", "line 1\nline 2\n");
    fs::create_directory(dir / "folder");

    EXPECT_EQ(readTextFile(dir / "text"), "line 1\nline 2\n");
    EXPECT_EQ(readBinaryFile(dir / "text").size(), 14u);
    EXPECT_TRUE(readBinaryFile(dir / "empty").empty());
    expectSystemError([&] { (void)readTextFile(dir / "missing"); }, GenericError::FILE_NOT_FOUND);
    expectSystemError([&] { (void)readTextFile(dir / "folder"); }, GenericError::ACCESS_ERROR);
    expectSystemError([&] { (void)readBinaryFile(dir / "missing"); }, GenericError::FILE_NOT_FOUND);
    expectSystemError([&] { (void)readBinaryFile(dir / "folder"); }, GenericError::ACCESS_ERROR);

    // A system file that reports no size is read to its end; a read that fails is an error.
    EXPECT_EQ(readTextFile("/proc/self/status").rfind("Name:", 0), 0u);
    expectSystemError([&] { (void)readTextFile("/proc/self/mem"); }, GenericError::ACCESS_ERROR);
}

TEST_F(Files, WritesReplaceTheWholeFile) {
    writeTextFile(dir / "t", "long old content");
    writeTextFile(dir / "t", "new");
    EXPECT_EQ(readTextFile(dir / "t"), "new");

    const Bytes bytes{0x00, 0xFF, 0x0D, 0x0A};
    writeBinaryFile(dir / "b", bytes);
    EXPECT_EQ(readBinaryFile(dir / "b"), bytes);

    expectSystemError([&] { writeTextFile(dir / "no" / "such" / "t", "x"); }, GenericError::FILE_NOT_FOUND);
    fs::create_directory(dir / "folder");
    expectSystemError([&] { writeBinaryFile(dir / "folder", bytes); }, GenericError::ACCESS_ERROR);
}

TEST_F(Files, FailedWriteIsAnError) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    expectSystemError([&] { writeTextFile("/dev/full", std::string(100000, 'x')); }, GenericError::ACCESS_ERROR);
    expectSystemError([&] { writeBinaryFile("/dev/full", Bytes(10, 1)); }, GenericError::ACCESS_ERROR);
}

TEST_F(Files, AtomicWriteReplacesOrKeepsTheOldFile) {
    const auto target = dir / "settings.json";
    const auto namesInFolder = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };
    writeTextFileAtomically(target, "first");
    writeTextFileAtomically(target, "second, longer");
    EXPECT_EQ(readTextFile(target), "second, longer");
    EXPECT_EQ(namesInFolder(), std::vector<std::string>{"settings.json"});

    {
        const tarvel::test::FileSizeLimit diskFull(8);  // the new text does not fit
        expectSystemError([&] { writeTextFileAtomically(target, "third, too long"); }, GenericError::ACCESS_ERROR);
    }
    fs::create_directory(dir / "folder");
    expectSystemError([&] { writeTextFileAtomically(dir / "folder", "x"); }, GenericError::ACCESS_ERROR);
    expectSystemError([&] { writeTextFileAtomically(dir / "missing" / "t", "x"); }, GenericError::FILE_NOT_FOUND);

    EXPECT_EQ(readTextFile(target), "second, longer");
    EXPECT_EQ(namesInFolder(), (std::vector<std::string>{"folder", "settings.json"}));
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

TEST_F(Files, AtomicBinaryWriteMakesANewFile) {
    touch(dir / "target", "old");
    fs::create_hard_link(dir / "target", dir / "old name");
    writeBinaryFileAtomically(dir / "target", Bytes{'n', 'e', 'w'});
    EXPECT_EQ(readTextFile(dir / "target"), "new");
    EXPECT_EQ(readTextFile(dir / "old name"), "old");  // a new file, not the old one rewritten
    writeBinaryFileAtomically(dir / "fresh", Bytes{});
    EXPECT_TRUE(readBinaryFile(dir / "fresh").empty());
}

// What the user set up around the file stays: its mode (and owner, for root), a link to it,
// and a file that may not be written is not written.
TEST_F(Files, AtomicWriteKeepsWhatTheUserSetUp) {
    const auto target = dir / "settings.json";
    touch(target, "old");
    fs::permissions(target, fs::perms(0640));
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    }
    writeTextFileAtomically(target, "new");
    EXPECT_EQ(readTextFile(target), "new");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    if (root) {
        EXPECT_EQ(after.st_uid, 65534u);
    }

    // Links are written through: the file they name changes, the link stays a link.
    fs::create_directory(dir / "real");
    touch(dir / "real" / "data.json", "old");
    fs::create_symlink("real/data.json", dir / "relative.json");
    fs::create_symlink(dir / "relative.json", dir / "absolute.json");
    fs::create_symlink(dir / "real" / "later.json", dir / "dangling.json");
    writeTextFileAtomically(dir / "absolute.json", "through two links");
    writeBinaryFileAtomically(dir / "dangling.json", Bytes{'m', 'a', 'd', 'e'});
    EXPECT_TRUE(fs::is_symlink(dir / "relative.json"));
    EXPECT_TRUE(fs::is_symlink(dir / "absolute.json"));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.json"));
    EXPECT_EQ(readTextFile(dir / "real" / "data.json"), "through two links");
    EXPECT_EQ(readTextFile(dir / "real" / "later.json"), "made");
}

// Root may write anything, so these run as another user when the test runs as root.
TEST_F(Files, AtomicWriteRespectsPermissions) {
    // A folder the user may not write, with a file in it that the user may write.
    const auto locked = dir / "locked";
    fs::create_directory(locked);
    touch(locked / "w.json", "old, longer than the new");
    fs::permissions(locked / "w.json", fs::perms(0666));
    fs::create_hard_link(locked / "w.json", locked / "same file");
    fs::permissions(locked, fs::perms(0555));
    // A file the user may not write, in a folder the user may write.
    const auto open = dir / "open";
    fs::create_directory(open);
    touch(open / "r.json", "read only");
    fs::permissions(open / "r.json", fs::perms(0444));
    fs::permissions(open, fs::perms(0777));
    fs::permissions(dir.path(), fs::perms(0755));

    tarvel::test::ChildProcess child(
        [&]() -> std::string {
            const auto codeOf = [](const std::function<void()>& write) {
                try {
                    write();
                    return 0;
                } catch (const std::system_error& e) {
                    return e.code() == GenericError::ACCESS_ERROR ? 2 : -1;
                }
            };
            if (codeOf([&] { writeTextFileAtomically(locked / "w.json", "new"); }) != 0) return "in place: refused";
            if (codeOf([&] { writeTextFileAtomically(locked / "fresh.json", "x"); }) != 2) return "new file: not 2";
            if (codeOf([&] { writeTextFileAtomically(open / "r.json", "x"); }) != 2) return "0444: not 2";
            return {};
        },
        tarvel::test::ChildProcess::User::Unprivileged);
    EXPECT_EQ(child.wait(), "");

    EXPECT_EQ(readTextFile(locked / "w.json"), "new");
    EXPECT_EQ(readTextFile(locked / "same file"), "new");  // written in place, not replaced
    EXPECT_FALSE(fs::exists(locked / "fresh.json"));
    EXPECT_EQ(readTextFile(open / "r.json"), "read only");
    EXPECT_EQ(fs::status(open / "r.json").permissions(), fs::perms(0444));
    EXPECT_EQ(std::distance(fs::directory_iterator(open), fs::directory_iterator()), 1);
    fs::permissions(locked, fs::perms(0755));  // so the folder can be removed
}

// Temporary files that a crash left behind are removed by the next write to their target, once
// no live writer can own them.
TEST_F(Files, AtomicWriteRemovesStaleTemporaryFiles) {
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(2);
    const struct {
        const char* name;
        bool stale;
        bool removed;
    } files[] = {
        {".settings.json.123456.tmp", true, true},
        {".settings.json.7.tmp", true, true},
        {".settings.json.99.tmp", false, false},    // a live writer's, maybe
        {".other.json.123456.tmp", true, false},    // another target's
        {".settings.json.12a.tmp", true, false},    // not a name we give
        {".settings.json..tmp", true, false},
        {"settings.json.123456.tmp", true, false},
        {".settings.json.123456.tmp.bak", true, false},
    };
    for (const auto& f : files) {
        touch(dir / f.name, "left over");
        if (f.stale) fs::last_write_time(dir / f.name, old);
    }
    writeTextFileAtomically(dir / "settings.json", "{}");
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(fs::exists(dir / f.name), !f.removed);
    }
}

TEST_F(Files, CreateDirectories) {
    createDirectories(dir / "a" / "b" / "c");
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
    createDirectories(dir / "a" / "b");  // existing: no error
    touch(dir / "file");
    expectSystemError([&] { createDirectories(dir / "file" / "sub"); }, GenericError::ACCESS_ERROR);
    expectSystemError([&] { createDirectories(""); }, GenericError::ACCESS_ERROR);
}

TEST_F(Files, CheckParentFolder) {
    touch(dir / "file");
    EXPECT_NO_THROW(checkParentFolder("settings.json"));
    EXPECT_NO_THROW(checkParentFolder(dir / "missing" / "deeper" / "settings.json"));
    EXPECT_NO_THROW(checkParentFolder(dir / "settings.json"));
    expectSystemError([&] { checkParentFolder(dir / "file" / "settings.json"); }, GenericError::ACCESS_ERROR);
    expectSystemError([&] { checkParentFolder(dir / "file" / "a" / "b" / "settings.json"); },
                  GenericError::ACCESS_ERROR);
}

TEST_F(Files, RemoveFileSwallowsErrors) {
    touch(dir / "f");
    removeFile(dir / "f");
    EXPECT_FALSE(fs::exists(dir / "f"));
    removeFile(dir / "f");
    fs::create_directories(dir / "full" / "x");
    removeFile(dir / "full");
    EXPECT_TRUE(fs::exists(dir / "full"));
}

TEST_F(Files, ListFolderMatchesWholeNamesOfRegularFiles) {
    touch(dir / "0503.fm8");
    touch(dir / "0504.fm8");
    touch(dir / "x0503.fm8");
    touch(dir / "0503.fm8.bak");
    fs::create_directory(dir / "0600.fm8");
    fs::create_symlink(dir / "0504.fm8", dir / "0700.fm8");

    auto found = listFolder(dir.path(), std::regex("[0-9a-f]{4}\\.fm8"));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<fs::path>{dir / "0503.fm8", dir / "0504.fm8", dir / "0700.fm8"}));

    expectSystemError([&] { (void)listFolder(dir / "missing", std::regex(".*")); }, GenericError::FILE_NOT_FOUND);
    expectSystemError([&] { (void)listFolder(dir / "0503.fm8", std::regex(".*")); }, GenericError::ACCESS_ERROR);
}

TEST(FilesRoots, ExecutableAndDataFolders) {
    EXPECT_EQ(fs::path(executablePath()).filename(), "core_tests");
    EXPECT_EQ(executableFolder(), fs::canonical(fs::path(executablePath()).parent_path()));

    TempDir dir;
    EXPECT_EQ(fileFolder((dir / "some.json").string()), fs::canonical(dir.path()));
    EXPECT_THROW((void)fileFolder((dir / "missing" / "some.json").string()), fs::filesystem_error);
}

class DataFolder : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"ProgramData", "XDG_DATA_HOME", "HOME"}) {
            const char* value = std::getenv(name);
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            if (value) ::setenv(name, value->c_str(), 1); else ::unsetenv(name);
        }
    }
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

TEST_F(DataFolder, ProgramDataThenXdgThenHome) {
    EXPECT_THROW((void)programDataFolder(), std::logic_error);
    ::setenv("HOME", "/home/tech", 1);
    EXPECT_EQ(programDataFolder(), fs::path("/home/tech/.local/share"));
    ::setenv("XDG_DATA_HOME", "/xdg", 1);
    EXPECT_EQ(programDataFolder(), fs::path("/xdg"));
    ::setenv("ProgramData", "", 1);  // empty counts as not set
    EXPECT_EQ(programDataFolder(), fs::path("/xdg"));
    ::setenv("ProgramData", "/pd", 1);
    EXPECT_EQ(programDataFolder(), fs::path("/pd"));
}

}  // namespace
