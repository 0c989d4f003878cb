/*
 * Checks how DDRepos combines a base and a user repository for one device revision: a lookup takes
 * the higher DD revision, a store goes to the user side only when it is newer than the base, and
 * one folder may serve as both. Each table case rebuilds both folders through prepare, then calls
 * the shared repos.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dd_repository/DDRepos.h"
#include "dd_repository/RepoFixture.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvel::dd_repo_manager;
using namespace tarvel::dd_repo_manager::test;

// What one repository holds of device revision 5: nothing, one DD revision, or a folder that
// cannot be listed.
struct Holds {
    const char* ddRevision;  ///< nullptr: nothing
    bool unreadable = false;
};
const Holds kNothing{nullptr};
const Holds kUnreadable{nullptr, true};

class JoinedRepository : public ::testing::Test {
protected:
    void prepare(const fs::path& root, const Holds& holds, const std::string& side) {
        // The fixture's repos outlives every table case, so each root is wiped first; otherwise
        // files from the previous case would still be there.
        fs::remove_all(root);
        if (holds.unreadable) {
            fs::create_directories(root);
            // A regular file named "HART" puts the device folder below a file, so listing it fails
            // with kBelowAFile instead of finding nothing.
            std::ofstream(root / "HART") << "not a folder";
        } else if (holds.ddRevision != nullptr) {
            // Revision "03" of base gives the file "0503.fm8" holding "base 03", so the content
            // read back names both the side and the revision.
            place(root, std::string("05") + holds.ddRevision + ".fm8", side + " " + holds.ddRevision);
        }
    }
    void prepare(const Holds& inBase, const Holds& inUser) {
        prepare(baseRoot, inBase, "base");
        prepare(userRoot, inUser, "user");
    }

    tarvel::test::TempDir dir;
    const fs::path baseRoot = dir / "base";
    const fs::path userRoot = dir / "user";
    DDRepos repos{baseRoot, userRoot};
};

// Cases with "0a" against "09" show that "0a" counts as the higher revision.
TEST_F(JoinedRepository, LookupTakesTheHigherRevisionTiesToBase) {
    const struct {
        Holds base, user;
        const char* content;  ///< of the chosen file; nullptr: refused with `error`
        std::error_code error;
    } cases[] = {
        {{"02"}, {"03"}, "user 03", {}},
        {{"03"}, {"03"}, "base 03", {}},
        {{"04"}, {"03"}, "base 04", {}},
        {{"0a"}, {"09"}, "base 0a", {}},
        {{"02"}, kNothing, "base 02", {}},
        {kNothing, {"03"}, "user 03", {}},
        {{"02"}, kUnreadable, "base 02", {}},
        {kUnreadable, {"03"}, "user 03", {}},
        {kNothing, kNothing, nullptr, kFileNotFound},
        {kNothing, kUnreadable, nullptr, kBelowAFile},
        {kUnreadable, kNothing, nullptr, kBelowAFile},
        {kUnreadable, kUnreadable, nullptr, kBelowAFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base.ddRevision ? c.base.ddRevision : "-") + " / " +
                     (c.user.ddRevision ? c.user.ddRevision : "-"));
        prepare(c.base, c.user);
        if (c.content == nullptr) {
            // Both the check and the fetch must refuse with the same code when neither side has a
            // readable file.
            expectCode([&] { repos.checkDDFile(infoOf("00")); }, c.error);
            expectCode([&] { repos.getDDFile(infoOf("00")); }, c.error);
            continue;
        }
        // The content is "<side> <revision>" and each side name plus its space is five characters,
        // so "user 03" gives "03".
        const std::string revision = std::string(c.content).substr(5);
        EXPECT_EQ(repos.checkDDFile(infoOf("00")).ddRevision, revision);
        const auto file = repos.getDDFile(infoOf("00"));
        EXPECT_EQ(file.info.ddRevision, revision);
        EXPECT_EQ(textOf(file.content), c.content);
    }
}

TEST_F(JoinedRepository, StoreGoesToUserOnlyWhenNewerThanBase) {
    const struct {
        const char* name;
        Holds base, user;
        Entries userAfter;  ///< empty: the user repository was never touched
    } cases[] = {
        {"base holds it", {"03"}, kNothing, {}},
        {"base newer", {"04"}, kNothing, {}},
        {"base older", {"02"}, kNothing, {{"0503.fm8", "new"}}},
        {"base empty", kNothing, kNothing, {{"0503.fm8", "new"}}},
        {"base unreadable", kUnreadable, kNothing, {{"0503.fm8", "new"}}},
        {"user newer", {"02"}, {"05"}, {{"0505.fm8", "user 05"}}},
        {"user older", {"02"}, {"01"}, {{"0503.fm8", "new"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(c.base, c.user);
        repos.putDDFile(fileOf("03", "new"));
        if (c.userAfter.empty()) {
            // The user root is never created by prepare when it holds nothing, so its absence
            // shows no store reached it.
            EXPECT_FALSE(fs::exists(userRoot));
        } else {
            EXPECT_EQ(entries(userRoot), c.userAfter);
        }
        if (c.base.ddRevision != nullptr) {
            // The base keeps its single placed file in every case.
            EXPECT_EQ(entries(baseRoot).size(), 1u);  // the base is never written
        }
    }
}

TEST_F(JoinedRepository, OneFolderForBothSides) {
    // Both sides are the same folder, so a store is compared against what that folder already
    // holds.
    DDRepos same(userRoot, userRoot);
    place(userRoot, "0503.fm8", "held");
    same.putDDFile(fileOf("03", "new"));
    // Revision 03 is already held, so "new" is not written.
    EXPECT_EQ(entries(userRoot), (Entries{{"0503.fm8", "held"}}));
    same.putDDFile(fileOf("04", "newer"));
    // The newer 04 replaces 0503 rather than sitting beside it.
    EXPECT_EQ(entries(userRoot), (Entries{{"0504.fm8", "newer"}}));
    EXPECT_EQ(textOf(same.getDDFile(infoOf("00")).content), "newer");
}

}  // namespace
