#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dd_repository/DDRepo.h"
#include "dd_repository/DDRepoError.h"
#include "dd_repository/RepoFixture.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvel::dd_repo_manager;
using namespace tarvel::dd_repo_manager::test;

class FolderRepository : public ::testing::Test {
protected:
    tarvel::test::TempDir dir;
    const fs::path root = dir / "repo";
    DDRepo repo{root};
};

TEST_F(FolderRepository, FindsOnlyTheNewestFileOfTheDeviceRevision) {
    place(root, "0501.fm8", "one");
    place(root, "0503.fm8", "three");
    place(root, "0601.fm8", "other device revision");
    for (const char* name : {"0507.FM8", "05071.fm8", "057.fm8", "0507.fm8.tmp", ".0507.fm8", "0507xfm8"}) {
        place(root, name, "not a description");
    }
    fs::create_directory(deviceFolder(root) / "0509.fm8");

    EXPECT_EQ(repo.checkDDFile(infoOf("01")).ddRevision, "03");
    const auto file = repo.getDDFile(infoOf("01"));
    EXPECT_EQ(textOf(file.content), "three");
    EXPECT_EQ(file.info.ddRevision, "03");
    EXPECT_EQ(file.info.manufacturerId + file.info.deviceType + file.info.deviceRevision, "00001a123405");

    EXPECT_EQ(textOf(repo.getDDFile(infoOf("00", "06")).content), "other device revision");
    expectCode([&] { repo.checkDDFile(infoOf("00", "07")); }, kFileNotFound);
}

TEST_F(FolderRepository, RevisionsOrderByNameCodeUnits) {
    const struct {
        std::vector<const char*> names;
        const char* newest;
        bool namesDifferOnlyInCase = false;
    } cases[] = {
        {{"0590.fm8", "0599.fm8", "05A0.fm8"}, "A0"},  // digits before upper case
        {{"05A0.fm8", "05a0.fm8"}, "a0", true},        // upper case before lower case
        {{"05B0.fm8", "05a0.fm8"}, "a0"},
        {{"0509.fm8", "050a.fm8"}, "0a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.newest);
#ifdef _WIN32
        if (c.namesDifferOnlyInCase) continue;  // one file on Windows, whose names ignore case
#endif
        fs::remove_all(root);
        for (const char* name : c.names) place(root, name, name);
        EXPECT_EQ(repo.checkDDFile(infoOf("00")).ddRevision, c.newest);
        // The file read is the one of that name, in the case it is written in.
        EXPECT_EQ(textOf(repo.getDDFile(infoOf("00")).content), std::string("05") + c.newest + ".fm8");
    }
}

TEST_F(FolderRepository, StoreKeepsOneFileOfTheNewestRevision) {
    const struct {
        const char* ddRevision;
        Entries after;
    } cases[] = {
        {"02", {{"0501.fm8", "one"}, {"0503.fm8", "three"}}},  // older: nothing written or removed
        {"03", {{"0503.fm8", "new"}}},
        {"04", {{"0504.fm8", "new"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ddRevision);
        fs::remove_all(root);
        place(root, "0501.fm8", "one");
        place(root, "0503.fm8", "three");
        place(root, "0601.fm8", "kept");
        repo.putDDFile(fileOf(c.ddRevision, "new"));
        auto expected = c.after;
        expected["0601.fm8"] = "kept";
        EXPECT_EQ(entries(root), expected);  // no temporary file left behind either
    }
}

// A DD revision is mostly written once, so what a store cut off by a crash left behind is
// removed by a store of any file of the device folder, and at start (removeStaleTemporaries).
// Only a stored file's temporary, and only in a device folder of the repository's layout: a
// repository folder may be one the user keeps other files in.
TEST_F(FolderRepository, StaleTemporaryFilesOfDeviceFoldersAreRemoved) {
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(2);
    const auto placeStale = [&old](const fs::path& folder, const std::string& name, bool asFolder = false) {
        fs::create_directories(folder);
        if (asFolder) {
            fs::create_directory(folder / name);
        } else {
            std::ofstream(folder / name) << "left over";
        }
        std::error_code ignored;  // Windows (wine) sets no time on a folder; it stays whatever its age
        fs::last_write_time(folder / name, old, ignored);
    };
    placeStale(deviceFolder(root), ".0301.fm8.123456.tmp");
    placeStale(deviceFolder(root), ".0501.fm8.7.tmp");
    placeStale(deviceFolder(root), ".05A1.fm8.8.tmp");
    placeStale(deviceFolder(root), ".photo.jpg.7.tmp");
    placeStale(deviceFolder(root), ".0501.txt.7.tmp");
    placeStale(deviceFolder(root), ".0501.fm8.9.tmp", true);
    place(root, ".0502.fm8.99.tmp", "a live store's, maybe");
    repo.putDDFile(fileOf("02", "new"));
    EXPECT_EQ(entries(root), (Entries{{".0501.fm8.9.tmp", "/"},
                                      {".0501.txt.7.tmp", "left over"},
                                      {".0502.fm8.99.tmp", "a live store's, maybe"},
                                      {".photo.jpg.7.tmp", "left over"},
                                      {"0502.fm8", "new"}}));

    const auto other = deviceFolder(root).parent_path() / "5678";
    const struct {
        fs::path folder;
        bool removed;
    } stale[] = {
        {other, true},                                   // another device folder
        {root / "HART" / "00001a", false},               // not a device folder
        {other / "deeper", false},                       // below one
#ifndef _WIN32  // the device folder itself there, where names ignore case
        {root / "HART" / "00001A" / "1234", false},      // a manufacturer the layout never writes
#endif
        {root / "HART" / "00001a" / "12345", false},     // nor a device type
        {root / "HART2" / "00001a" / "1234", false},     // nor a protocol
        {root / "Notes" / "2024" / "March", false},      // three levels down, any names
    };
    for (const auto& s : stale) placeStale(s.folder, ".0101.fm8.1.tmp");
    placeStale(root / "Notes" / "2024" / "March", ".minutes.doc.3.tmp");
    placeStale(other, ".photo.jpg.7.tmp");
#ifndef _WIN32
    // A link to a folder elsewhere, shaped like a device folder, is not walked into.
    const auto elsewhere = dir / "elsewhere";
    placeStale(elsewhere, ".0101.fm8.1.tmp");
    fs::create_symlink(elsewhere, root / "HART" / "00001a" / "9999");
#endif
    DDRepo::removeStaleTemporaries(root);
    for (const auto& s : stale) {
        SCOPED_TRACE(s.folder.string());
        EXPECT_EQ(fs::exists(s.folder / ".0101.fm8.1.tmp"), !s.removed);
    }
    EXPECT_TRUE(fs::exists(root / "Notes" / "2024" / "March" / ".minutes.doc.3.tmp"));
    EXPECT_TRUE(fs::exists(other / ".photo.jpg.7.tmp"));
#ifndef _WIN32
    EXPECT_TRUE(fs::exists(elsewhere / ".0101.fm8.1.tmp"));
#endif
    DDRepo::removeStaleTemporaries(dir / "missing");  // nothing to do, no error
}

TEST_F(FolderRepository, StoreIntoAnEmptyRootCreatesTheTree) {
    const auto info = nlohmann::json{{"protocolType", "HART"}, {"manufacturerId", 26}, {"deviceType", 4660},
                                     {"deviceRevision", 5}, {"ddRevision", 3}}
                          .get<DDFileInfo>();
    repo.putDDFile({info, {}});
    EXPECT_TRUE(fs::is_regular_file(root / "HART" / "00001a" / "1234" / "0503.fm8"));
    EXPECT_EQ(entries(root), (Entries{{"0503.fm8", ""}}));
    EXPECT_TRUE(repo.getDDFile(infoOf("00")).content.empty());
}

TEST_F(FolderRepository, MissingOrUnreadableFolders) {
    expectCode([&] { repo.checkDDFile(infoOf("01")); }, kFileNotFound);
    expectCode([&] { repo.getDDFile(infoOf("01")); }, kFileNotFound);

    fs::create_directories(deviceFolder(root));
    expectCode([&] { repo.checkDDFile(infoOf("01")); }, kFileNotFound);

    // A file where a folder should be cannot be listed (and, unlike a mode, stops root too).
    fs::remove_all(root / "HART");
    std::ofstream(root / "HART") << "x";
    expectCode([&] { repo.checkDDFile(infoOf("01")); }, kBelowAFile);
    expectCode([&] { repo.putDDFile(fileOf("01", "x")); }, kAccessError);
}

TEST_F(FolderRepository, EqualRevisionIsReplacedNotRewrittenInPlace) {
    place(root, "0503.fm8", "old");
    // A second name of the old file shows whether its bytes were ever touched.
    fs::create_hard_link(deviceFolder(root) / "0503.fm8", dir / "old copy");
    repo.putDDFile(fileOf("03", "new"));
    EXPECT_EQ(entries(root), (Entries{{"0503.fm8", "new"}}));
    std::ifstream old(dir / "old copy");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "old");
}

TEST_F(FolderRepository, FailedStoreKeepsThePreviousFile) {
    place(root, "0501.fm8", "one");
    // The target name is taken by a folder that is not empty: the new file cannot be put there.
    fs::create_directories(deviceFolder(root) / "0503.fm8" / "inside");
    expectCode([&] { repo.putDDFile(fileOf("03", "new")); }, kAccessError);
    EXPECT_EQ(entries(root), (Entries{{"0501.fm8", "one"}, {"0503.fm8", "/"}}));
    EXPECT_EQ(textOf(repo.getDDFile(infoOf("00")).content), "one");
}

// Only the forms the JSON conversion makes become folder and file names; a record made in code
// with anything else reaches no folder, inside the root or outside it.
TEST_F(FolderRepository, RefusesFieldsTheJsonConversionNeverMakes) {
    const auto typeError = make_error_code(tarvel::generic_error::GenericError::TYPE_CONVERSION_ERROR);
    const struct {
        const char* name;
        DDFileInfo info;
    } cases[] = {
        {"device type climbing out", {"HART", "00001a", "../../x", "05", "01"}},
        {"absolute manufacturer", {"HART", "/tmp", "1234", "05", "01"}},
        {"protocol climbing out", {"..", "00001a", "1234", "05", "01"}},
        {"other protocol", {"hart", "00001a", "1234", "05", "01"}},
        {"manufacturer too short", {"HART", "1a", "1234", "05", "01"}},
        {"manufacturer in capitals", {"HART", "00001A", "1234", "05", "01"}},
        {"device type not hex", {"HART", "00001a", "12g4", "05", "01"}},
        {"device revision with a slash", {"HART", "00001a", "1234", "/5", "01"}},
        {"device revision too long", {"HART", "00001a", "1234", "050", "01"}},
        {"DD revision climbing out", {"HART", "00001a", "1234", "05", "/../../x"}},
        {"empty DD revision", {"HART", "00001a", "1234", "05", ""}},
    };
    place(root, "0501.fm8", "one");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectCode([&] { repo.checkDDFile(c.info); }, typeError);
        expectCode([&] { repo.getDDFile(c.info); }, typeError);
        expectCode([&] { repo.putDDFile({c.info, {}}); }, typeError);
    }
    EXPECT_EQ(entries(root), (Entries{{"0501.fm8", "one"}}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // only the root
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);        // only HART

    // A DD revision as a found file's name gives it, upper case included, reads.
    place(root, "05A2.fm8", "two");
    EXPECT_EQ(textOf(repo.getDDFile(infoOf("A2")).content), "two");
}

TEST_F(FolderRepository, ReadOnlyRefusesBeforeTouchingAnything) {
    DDRepoReadOnly readOnly(root);
    const auto readOnlyError = make_error_code(DDRepoError::READ_ONLY_REPOSITORY);
    expectCode([&] { readOnly.putDDFile(fileOf("03", "x")); }, readOnlyError);
    EXPECT_FALSE(fs::exists(root));

    place(root, "0502.fm8", "base");
    expectCode([&] { readOnly.putDDFile(fileOf("03", "x")); }, readOnlyError);
    EXPECT_EQ(entries(root), (Entries{{"0502.fm8", "base"}}));
    EXPECT_EQ(textOf(readOnly.getDDFile(infoOf("00")).content), "base");
}

}  // namespace
