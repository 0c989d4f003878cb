// The tests' clean-up removes their own folders and nothing beyond: not what a link in them
// names (under wine too, where wine itself would follow it), and nothing not strictly inside
// the temporary folder.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/Environment.h"
#include "support/RemoveTree.h"
#include "support/TempDir.h"
#include "web/SystemLinks.h"

namespace {

namespace fs = std::filesystem;
using tarvel::test::SystemLinks;
using tarvel::test::TempDir;

void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// A folder and a file, outside the folder to be removed, and what they hold.
class Sentinel {
public:
    Sentinel() {
        fs::create_directories(folder() / "inner");
        write(folder() / "kept.txt", "folder");
        write(folder() / "inner" / "deep.txt", "deep");
        write(file(), "file");
    }
    fs::path folder() const { return dir / "folder"; }
    fs::path file() const { return dir / "file.txt"; }
    const fs::path& path() const { return dir.path(); }

    void expectWhole() const {
        EXPECT_EQ(read(folder() / "kept.txt"), "folder");
        EXPECT_EQ(read(folder() / "inner" / "deep.txt"), "deep");
        EXPECT_EQ(read(file()), "file");
        EXPECT_EQ(read(folder() / "back.txt"), "file") << "the sentinel's own link";
    }

private:
    TempDir dir;
};

// The shapes the web tests plant: links to a folder and to a file, absolute and relative, a
// dangling one, links inside a folder that a link names, inside the folder and outside.
TEST(TempDirCleanUp, RemovesLinksAsLinksNeverWhatTheyName) {
    if (!SystemLinks::available()) GTEST_SKIP() << "symbolic links need a privilege on Windows";
    const Sentinel sentinel;
    std::optional<TempDir> dir(std::in_place);
    const auto root = dir->path();
    fs::create_directories(root / "sub");
    write(root / "sub" / "own.txt", "own");
    const auto up = "../" + sentinel.path().filename().string();
    const SystemLinks links({
        {"../file.txt", sentinel.folder() / "back.txt"},
        {sentinel.folder(), root / "linked"},
        {sentinel.file(), root / "file.txt"},
        {up + "/folder", root / "relative"},
        {"../" + up + "/file.txt", root / "sub" / "relative.txt"},
        {sentinel.folder(), root / "sub" / "linked"},
        {"sub", root / "alias"},
        {"missing", root / "dangling"},
    });
    EXPECT_EQ(read(root / "relative" / "kept.txt"), "folder") << "the links are in place";
    EXPECT_EQ(read(root / "alias" / "linked" / "inner" / "deep.txt"), "deep");

    dir.reset();
    EXPECT_FALSE(fs::exists(root));
    sentinel.expectWhole();
}

// The temporary folder is one of the test's own here, so that a fault of the check could not
// reach beyond the test.
TEST(TempDirCleanUp, RemovesOnlyWhatLiesStrictlyInsideTheTemporaryFolder) {
    const TempDir beside;
    const TempDir temporary;
    const tarvel::test::SavedEnvironment savedTmpdir("TMPDIR"), savedTmp("TMP"), savedTemp("TEMP");
    for (const char* variable : {"TMPDIR", "TMP", "TEMP"}) tarvel::test::setEnvironment(variable, temporary.path().string());
    // (Windows ends the temporary folder's name with a separator.)
    ASSERT_EQ((fs::temp_directory_path() / "x").parent_path(), temporary.path());
    fs::create_directories(temporary / "a" / "b");
    write(temporary / "a" / "b" / "kept.txt", "kept");
    write(beside / "kept.txt", "kept");
    std::optional<SystemLinks> links;
    if (SystemLinks::available()) links.emplace(std::vector<SystemLinks::Link>{{temporary / "a", temporary / "link"}});

    struct Case {
        const char* what;
        fs::path folder;
    };
    const Case refused[] = {
        {"the temporary folder itself", temporary.path()},
        {"the temporary folder by \"a/..\"", temporary / "a" / ".."},
        {"a folder by \"a/.\"", temporary / "a" / "."},
        {"a folder beside the temporary folder", beside.path()},
        {"a link to a folder inside", temporary / "link"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        if (c.folder == temporary / "link" && !links) continue;
        EXPECT_THROW(tarvel::test::removeTree(c.folder), fs::filesystem_error);
    }
    EXPECT_EQ(read(temporary / "a" / "b" / "kept.txt"), "kept");
    EXPECT_EQ(read(beside / "kept.txt"), "kept");

    tarvel::test::removeTree(temporary / "a" / "b");
    EXPECT_FALSE(fs::exists(temporary / "a" / "b"));
    EXPECT_TRUE(fs::is_directory(temporary / "a"));
}

// Under wine, should anything but the clean-up delete through a link, a link of the tests leads
// nowhere but strictly inside the temporary folder, as Linux resolves it. (On Linux any link is
// made: nothing there deletes through one.)
TEST(TempDirCleanUp, UnderWineALinkLeadsOnlyStrictlyInsideTheTemporaryFolder) {
#ifndef _WIN32
    GTEST_SKIP() << "wine only";
#else
    if (!SystemLinks::available()) GTEST_SKIP() << "symbolic links need a privilege on Windows";
    const TempDir dir;
    const std::pair<const char*, fs::path> refused[] = {
        {"the temporary folder", fs::temp_directory_path()},
        {"the temporary folder by \"..\"", dir.path() / ".." / ".."},
        {"a relative way up out", "../../.."},
        {"the root", dir.path().root_path()},
    };
    for (const auto& [what, target] : refused) {
        SCOPED_TRACE(what);
        EXPECT_THROW(SystemLinks({{target, dir / "link"}}), std::logic_error);
        EXPECT_FALSE(fs::exists(dir / "link"));
    }
#endif
}

// Folders are fresh: two differ, and each begins empty.
TEST(TempDirCleanUp, EachFolderIsFresh) {
    const TempDir first;
    const TempDir second;
    EXPECT_NE(first.path(), second.path());
    EXPECT_TRUE(fs::is_empty(first.path()));
    EXPECT_TRUE(fs::is_empty(second.path()));
}

// A death test's process ends before its own clean-up: what it made lies in the test
// process's folder, which goes when the test process ends.
TEST(TempDirCleanUp, ADeathTestsFoldersLieInTheTestProcesssFolder) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const TempDir dir;
    const auto processFolder = dir.path().parent_path();
    const auto entries = [&] {
        std::set<fs::path> names;
        for (const auto& entry : fs::directory_iterator(processFolder)) names.insert(entry.path());
        return names;
    };
    const auto before = entries();
    EXPECT_EXIT(
        {
            const TempDir left;
            write(left / "left.txt", "left");
            std::_Exit(3);
        },
        testing::ExitedWithCode(3), "");
    // Its own copy of `dir` lies there too: the death test's process runs the test from its start.
    bool found = false;
    for (const auto& folder : entries()) found = found || (before.count(folder) == 0 && read(folder / "left.txt") == "left");
    EXPECT_TRUE(found) << "nothing of the death test's process in " << processFolder;
}

}  // namespace
