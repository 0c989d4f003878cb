#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/GenericError.h"
#include "base/Loggers.h"
#include "helpers/Files.h"
#include "support/Environment.h"
#include "support/ExpectError.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#ifndef _WIN32
#include "support/ChildProcess.h"
#include "support/FileSizeLimit.h"
#endif

namespace {

namespace fs = std::filesystem;
using namespace tarvel::helpers;
using tarvel::generic_error::GenericError;
using tarvel::test::expectSystemError;
using tarvel::test::TempDir;

// The bytes as given, on every platform.
void touch(const fs::path& path, const std::string& content = {}) { std::ofstream(path, std::ios::binary) << content; }

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(pathToUtf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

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
}

TEST_F(Files, SystemFilesWithoutASizeAndFailedReads) {
#ifdef _WIN32
    GTEST_SKIP() << "Linux only: reads /proc files";
#else
    // A system file that reports no size is read to its end; a read that fails is an error.
    EXPECT_EQ(readTextFile("/proc/self/status").rfind("Name:", 0), 0u);
    expectSystemError([&] { (void)readTextFile("/proc/self/mem"); }, GenericError::ACCESS_ERROR);
#endif
}

// Text files have the system's line ends on disk (CR LF on Windows) and line feeds in memory.
TEST_F(Files, TextFilesHaveTheSystemsLineEnds) {
#ifdef _WIN32
    const std::string onDisk = "a\r\nb\r\n";
#else
    const std::string onDisk = "a\nb\n";
#endif
    writeTextFile(dir / "plain", "a\nb\n");
    writeTextFileAtomically(dir / "atomic", "a\nb\n");
    for (const char* name : {"plain", "atomic"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readFile(dir / name), onDisk);
        EXPECT_EQ(readTextFile(dir / name), "a\nb\n");
    }
    writeBinaryFileAtomically(dir / "binary", Bytes{'a', '\n'});
    EXPECT_EQ(readFile(dir / "binary"), "a\n");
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
    expectSystemError([&] { writeTextFile("/dev/full", std::string(100000, 'x')); }, GenericError::DISK_FULL);
    expectSystemError([&] { writeBinaryFile("/dev/full", Bytes(10, 1)); }, GenericError::DISK_FULL);
}

TEST_F(Files, AtomicWriteReplacesOrKeepsTheOldFile) {
    const auto target = dir / "settings.json";
    writeTextFileAtomically(target, "first");
    writeTextFileAtomically(target, "second, longer");
    EXPECT_EQ(readTextFile(target), "second, longer");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"settings.json"});

    fs::create_directory(dir / "folder");
    expectSystemError([&] { writeTextFileAtomically(dir / "folder", "x"); }, GenericError::ACCESS_ERROR);
    expectSystemError([&] { writeTextFileAtomically(dir / "missing" / "t", "x"); }, GenericError::FILE_NOT_FOUND);

    EXPECT_EQ(readTextFile(target), "second, longer");
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"folder", "settings.json"}));
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

TEST_F(Files, AtomicWriteOnAFullDiskKeepsTheOldFile) {
#ifdef _WIN32
    GTEST_SKIP() << "Linux only: fills the disk with a file size limit (setrlimit)";
#else
    const auto target = dir / "settings.json";
    writeTextFileAtomically(target, "second, longer");
    {
        const tarvel::test::FileSizeLimit diskFull(8);  // the new text does not fit
        expectSystemError([&] { writeTextFileAtomically(target, "third, too long"); }, GenericError::FILE_TOO_LARGE);
    }
    EXPECT_EQ(readTextFile(target), "second, longer");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"settings.json"});
#endif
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
#ifdef _WIN32
    GTEST_SKIP() << "Linux only: POSIX modes and owners, symbolic links";
#else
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
#endif
}

// Root may write anything, so these run as another user when the test runs as root.
TEST_F(Files, AtomicWriteRespectsPermissions) {
#ifdef _WIN32
    GTEST_SKIP() << "Linux only: POSIX modes, and a forked child that is not root";
#else
    // A folder the user may not write, with files in it that the user may write: one of its own,
    // and one with a second name (a user's document linked in).
    const auto locked = dir / "locked";
    fs::create_directory(locked);
    touch(locked / "w.json", "old, longer than the new");
    fs::permissions(locked / "w.json", fs::perms(0666));
    touch(locked / "linked.json", "the user's document");
    fs::permissions(locked / "linked.json", fs::perms(0666));
    fs::create_hard_link(locked / "linked.json", locked / "document.txt");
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
            const tarvel::test::LogCapture log(tarvel::zef_server::loggers::helpers());
            if (codeOf([&] { writeTextFileAtomically(open / "r.json", "x"); }) != 2) return "0444: not 2";
            if (codeOf([&] { writeTextFileAtomically(locked / "linked.json", "x"); }) != 2) return "two names: not 2";
            // The reply is the same as for any refused file; the log tells which.
            const std::vector<std::string> logged = {
                "error Cannot write '" + pathToUtf8(open / "r.json") + "': Permission denied",
                "error Cannot write '" + pathToUtf8(locked / "linked.json") +
                    "' in place: it has another name as well (a hard link), which would change too"};
            if (log.lines() != logged) return "not logged as " + logged[0] + " and " + logged[1];
            return {};
        },
        tarvel::test::ChildProcess::User::Unprivileged);
    EXPECT_EQ(child.wait(), "");

    EXPECT_EQ(readTextFile(locked / "w.json"), "new");  // written in place, not replaced
    EXPECT_EQ(readTextFile(locked / "linked.json"), "the user's document");
    EXPECT_EQ(readTextFile(locked / "document.txt"), "the user's document");
    EXPECT_FALSE(fs::exists(locked / "fresh.json"));
    EXPECT_EQ(readTextFile(open / "r.json"), "read only");
    EXPECT_EQ(fs::status(open / "r.json").permissions(), fs::perms(0444));
    EXPECT_EQ(std::distance(fs::directory_iterator(open), fs::directory_iterator()), 1);
    fs::permissions(locked, fs::perms(0755));  // so the folder can be removed
#endif
}

// Windows has no modes; a read-only file is what the user may not write.
TEST_F(Files, AtomicWriteRefusesAReadOnlyFile) {
#ifndef _WIN32
    GTEST_SKIP() << "Windows only: the read-only attribute (Linux: AtomicWriteRespectsPermissions)";
#else
    touch(dir / "r.json", "read only");
    fs::permissions(dir / "r.json", fs::perms::owner_write, fs::perm_options::remove);
    expectSystemError([&] { writeTextFileAtomically(dir / "r.json", "x"); }, GenericError::ACCESS_ERROR);
    EXPECT_EQ(readFile(dir / "r.json"), "read only");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"r.json"});
    fs::permissions(dir / "r.json", fs::perms::owner_write, fs::perm_options::add);  // so it can be removed
#endif
}

// Temporary files that a crash left behind go once no live writer can own them: the next write
// to their target removes its own, and a sweep of a folder (where files are mostly written once,
// as DD revisions are) those of the targets it is told of. Only the exact names the writes give,
// and only regular files: the user keeps files, folders and links of other names, and of such
// names too.
TEST_F(Files, StaleTemporaryFilesAreRemoved) {
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(2);
    enum Kind { FILE, FOLDER, LINK };
    const struct {
        const char* name;
        Kind kind;
        bool stale;
        const char* target;  // of the write that gives this name; nullptr: no write does
    } entries[] = {
        {".settings.json.123456.tmp", FILE, true, "settings.json"},
        {".settings.json.7.tmp", FILE, true, "settings.json"},
        {".settings.json.0.tmp", FILE, true, "settings.json"},
        {".settings.json.4294967295.tmp", FILE, true, "settings.json"},
        {".settings.json.99.tmp", FILE, false, "settings.json"},  // a live writer's, maybe
        {".other.json.123456.tmp", FILE, true, "other.json"},
        {".0501.fm8.7.tmp", FILE, true, "0501.fm8"},
        {".notes.txt.1.tmp", FILE, true, "notes.txt"},
        {".backup.2024.tmp", FILE, true, "backup"},
        {".settings.json.12a.tmp", FILE, true, nullptr},
        {".settings.json..tmp", FILE, true, nullptr},
        {".settings.json.0123.tmp", FILE, true, nullptr},        // never written with a leading zero
        {".settings.json.4294967296.tmp", FILE, true, nullptr},  // past 32 bits
        {".settings.json.-1.tmp", FILE, true, nullptr},
        {"settings.json.123456.tmp", FILE, true, nullptr},
        {".settings.json.123456.tmp.bak", FILE, true, nullptr},
#ifndef _WIN32  // the same file as the name in lower case there
        {".settings.json.123456.TMP", FILE, true, nullptr},
#endif
        {"..7.tmp", FILE, true, nullptr},
        {".7.tmp", FILE, true, nullptr},
        {".settings.json.8.tmp", FOLDER, true, "settings.json"},
        {".other.json.8.tmp", FOLDER, true, "other.json"},
#ifndef _WIN32
        {".settings.json.9.tmp", LINK, true, "settings.json"},
        {".other.json.9.tmp", LINK, true, "other.json"},
#endif
    };
    touch(dir / "kept", "the user's");
    fs::last_write_time(dir / "kept", old);  // a link to it looks stale when followed
    const auto place = [&] {
        for (const auto& e : entries) {
            const auto path = dir / e.name;
            if (e.kind == FILE) touch(path, "left over");
            if (e.kind == FOLDER) fs::create_directory(path);
            if (e.kind == LINK && !fs::is_symlink(path)) fs::create_symlink(dir / "kept", path);
            // Windows (wine) sets no time on a folder; a folder stays whatever its age.
            std::error_code ignored;
            if (e.stale && e.kind != LINK) fs::last_write_time(path, old, ignored);
        }
    };
    const auto removable = [](const auto& e, std::initializer_list<std::string> targets) {
        return e.stale && e.kind == FILE && e.target != nullptr &&
               std::find(targets.begin(), targets.end(), e.target) != targets.end();
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(temporaryTarget(e.name), e.target ? std::optional<std::string>(e.target) : std::nullopt);
    }

    place();
    writeTextFileAtomically(dir / "settings.json", "{}");
    for (const auto& e : entries) {
        SCOPED_TRACE(std::string("write: ") + e.name);
        EXPECT_EQ(fs::exists(fs::symlink_status(dir / e.name)), !removable(e, {"settings.json"}));
    }
    place();
    removeStaleTemporaryFiles(dir.path(), [](const std::string& target) { return target != "settings.json"; });
    for (const auto& e : entries) {
        SCOPED_TRACE(std::string("sweep: ") + e.name);
        EXPECT_EQ(fs::exists(fs::symlink_status(dir / e.name)), !removable(e, {"other.json", "0501.fm8", "notes.txt", "backup"}));
    }
    EXPECT_EQ(readTextFile(dir / "kept"), "the user's");
    removeStaleTemporaryFiles(dir / "missing", [](const std::string&) { return true; });  // nothing to do, no error
}

// A settings file that is a link is written through to the file it names, but what a crash left
// is swept only in the folder the settings path names (the data folder): a link's target may lie
// in anyone's folder, whose files of such names are not the server's to judge. Where the target
// lies in that same folder, its temporary files are swept there too.
TEST_F(Files, StaleTemporaryFilesOfAFileAreSweptOnlyInTheFolderItsPathNames) {
#ifdef _WIN32
    GTEST_SKIP() << "links need a privilege on Windows";
#else
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(2);
    const auto placeStale = [&old](const fs::path& file) {
        touch(file);
        fs::last_write_time(file, old);
    };
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "elsewhere");
    touch(dir / "elsewhere" / "target.json", "{}");
    touch(dir / "data" / "beside.json", "{}");
    fs::create_symlink(dir / "elsewhere" / "target.json", dir / "data" / "settings.json");
    fs::create_symlink("beside.json", dir / "data" / "near.json");
    for (const auto& name : {".target.json.1.tmp", ".settings.json.2.tmp", ".other.json.3.tmp"}) {
        placeStale(dir / "elsewhere" / name);
    }
    for (const auto& name : {".settings.json.4.tmp", ".target.json.5.tmp", ".near.json.6.tmp", ".beside.json.7.tmp"}) {
        placeStale(dir / "data" / name);
    }
    removeStaleTemporaryFilesOf(dir / "data" / "settings.json");
    removeStaleTemporaryFilesOf(dir / "data" / "near.json");
    EXPECT_EQ(namesIn(dir / "elsewhere"), (std::vector<std::string>{".other.json.3.tmp", ".settings.json.2.tmp",
                                                                    ".target.json.1.tmp", "target.json"}));
    EXPECT_EQ(namesIn(dir / "data"),
              (std::vector<std::string>{".target.json.5.tmp", "beside.json", "near.json", "settings.json"}));
    // A write through the link sweeps the same way, and goes to the file the link names.
    placeStale(dir / "elsewhere" / ".target.json.8.tmp");
    placeStale(dir / "data" / ".settings.json.9.tmp");
    writeTextFileAtomically(dir / "data" / "settings.json", "{\"a\":1}");
    EXPECT_EQ(readTextFile(dir / "elsewhere" / "target.json"), "{\"a\":1}");
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / ".target.json.8.tmp"));
    EXPECT_FALSE(fs::exists(dir / "data" / ".settings.json.9.tmp"));
    removeStaleTemporaryFilesOf(dir / "missing" / "settings.json");  // nothing to do, no error
#endif
}

// The reply to these failures is "Access error", or the full disk's own error: the log tells a
// folder from a permission problem, with the file. A missing file is an answer, not a failure.
TEST_F(Files, FailuresAreLoggedWithTheSystemsReasonAndTheFile) {
    const tarvel::test::LogCapture log(tarvel::zef_server::loggers::helpers());
    fs::create_directory(dir / "folder");
    touch(dir / "plain");
    expectSystemError([&] { (void)readTextFile(dir / "missing"); }, GenericError::FILE_NOT_FOUND);
    EXPECT_TRUE(log.lines().empty());

    const struct {
        const char* name;
        std::function<void()> fail;
        std::string logged;  // up to the reason
        const char* reason;  // as Linux gives it
        GenericError error = GenericError::ACCESS_ERROR;
    } cases[] = {
        {"a folder read", [&] { (void)readBinaryFile(dir / "folder"); }, "error Cannot read '" + pathToUtf8(dir / "folder") + "': ",
         "Is a directory"},
        {"a folder below a file", [&] { createDirectories(dir / "plain" / "sub"); },
         "error Cannot create the folder '" + pathToUtf8(dir / "plain" / "sub") + "': ", "Not a directory"},
#ifndef _WIN32  // Windows has no file size limit to fill the disk with
        {"a full disk", [&] {
             const tarvel::test::FileSizeLimit diskFull(4);
             writeTextFileAtomically(dir / "full.json", "more than four bytes");
         },
         "error Cannot write '" + pathToUtf8(dir / "full.json") + "': ", "File too large", GenericError::FILE_TOO_LARGE},
        {"a full disk, written in place", [&] {
             const tarvel::test::FileSizeLimit diskFull(4);
             writeBinaryFile(dir / "full.bin", Bytes(8, 'x'));
         },
         "error Cannot write '" + pathToUtf8(dir / "full.bin") + "': ", "File too large", GenericError::FILE_TOO_LARGE},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = log.lines().size();
        expectSystemError(c.fail, c.error);
        ASSERT_EQ(log.lines().size(), before + 1);
        const auto line = log.lines().back();
#ifdef _WIN32
        EXPECT_EQ(line.rfind(c.logged, 0), 0u) << line;  // the system's own words
#else
        EXPECT_EQ(line, c.logged + c.reason);
#endif
    }
}

// Another server replacing the settings file holds it unshared for a moment: the read waits.
TEST_F(Files, ReadWaitsForAFileHeldForAMoment) {
#ifndef _WIN32
    GTEST_SKIP() << "Windows only: Linux shares every open file";
#else
    const auto file = dir / "settings.json";
    touch(file, "{}");
    const auto hold = [&file] {
        return ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    };
    HANDLE held = hold();
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::promise<void> reading;
    std::thread replacer([&] {
        reading.get_future().wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the replacement's moment
        ::CloseHandle(held);
    });
    reading.set_value();
    EXPECT_EQ(readTextFile(file), "{}");
    replacer.join();

    // A file held for good is an access error in the end.
    held = hold();
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    expectSystemError([&] { (void)readTextFile(file); }, GenericError::ACCESS_ERROR);
    ::CloseHandle(held);
#endif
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
    // A link to a regular file counts as one, where the system makes links (wine does not).
    std::error_code noLinks;
    fs::create_symlink(dir / "0504.fm8", dir / "0700.fm8", noLinks);
    std::vector<fs::path> expected{dir / "0503.fm8", dir / "0504.fm8"};
    if (!noLinks) expected.push_back(dir / "0700.fm8");

    auto found = listFolder(dir.path(), std::regex("[0-9a-f]{4}\\.fm8"));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);

    expectSystemError([&] { (void)listFolder(dir / "missing", std::regex(".*")); }, GenericError::FILE_NOT_FOUND);
    expectSystemError([&] { (void)listFolder(dir / "0503.fm8", std::regex(".*")); }, GenericError::ACCESS_ERROR);
}

TEST(FilesRoots, ExecutableAndDataFolders) {
    const auto executable = utf8ToPath(executablePath());
    EXPECT_EQ(executable.stem(), "core_tests");
    EXPECT_EQ(executableFolder(), fs::canonical(executable.parent_path()));

    TempDir dir;
    EXPECT_EQ(fileFolder(pathToUtf8(dir / "some.json")), fs::canonical(dir.path()));
    EXPECT_THROW((void)fileFolder(pathToUtf8(dir / "missing" / "some.json")), fs::filesystem_error);
}

class DataFolder : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"ProgramData", "XDG_DATA_HOME", "HOME"}) tarvel::test::clearEnvironment(name);
    }
    tarvel::test::SavedEnvironment savedProgramData{"ProgramData"};
    tarvel::test::SavedEnvironment savedXdg{"XDG_DATA_HOME"};
    tarvel::test::SavedEnvironment savedHome{"HOME"};
};

TEST_F(DataFolder, ProgramDataThenXdgThenHome) {
#ifdef _WIN32
    GTEST_SKIP() << "Linux only: the XDG and home fallbacks (Windows: ProgramDataOnly)";
#else
    using tarvel::test::setEnvironment;
    EXPECT_THROW((void)programDataFolder(), std::logic_error);
    setEnvironment("HOME", "/home/tech");
    EXPECT_EQ(programDataFolder(), fs::path("/home/tech/.local/share"));
    // A relative XDG_DATA_HOME is ignored, as the XDG rules say; the home's folder serves.
    for (const char* relative : {"xdg", "./xdg", "~/xdg"}) {
        setEnvironment("XDG_DATA_HOME", relative);
        EXPECT_EQ(programDataFolder(), fs::path("/home/tech/.local/share")) << relative;
    }
    setEnvironment("XDG_DATA_HOME", "/xdg");
    EXPECT_EQ(programDataFolder(), fs::path("/xdg"));
    setEnvironment("ProgramData", "");  // empty counts as not set
    EXPECT_EQ(programDataFolder(), fs::path("/xdg"));
    setEnvironment("ProgramData", "/pd");
    EXPECT_EQ(programDataFolder(), fs::path("/pd"));
#endif
}

TEST_F(DataFolder, ProgramDataOnly) {
#ifndef _WIN32
    GTEST_SKIP() << "Windows only (Linux: ProgramDataThenXdgThenHome)";
#else
    using tarvel::test::setEnvironment;
    setEnvironment("HOME", "C:\\Users\\tech");
    EXPECT_THROW((void)programDataFolder(), std::logic_error);
    setEnvironment("ProgramData", "C:\\Data \u00e9t\u00e9");  // UTF-8 inside, UTF-16 to the system
    EXPECT_EQ(programDataFolder(), fs::path(L"C:\\Data \u00e9t\u00e9"));
#endif
}

}  // namespace
