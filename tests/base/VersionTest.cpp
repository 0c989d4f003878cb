/*
 * Checks that the version the binary reports, as JSON and as text, is built from the project's
 * version and the build record. It also checks that the record's fields take one of two shapes:
 * filled in from git, or left to a packager.
 */
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "base/BuildRecord.h"
#include "base/Version.h"

namespace tarvel::zef_server {
namespace {

// The keys come out in alphabetical order because nlohmann::json objects sort their keys by
// default, so the whole dump can be compared as one string.
TEST(Version, JsonHoldsFiveStringsInKeyOrder) {
    EXPECT_EQ(versionToJson().dump(), std::string(R"({"build":"201","commit":")") + buildShortCommitId() +
                                          R"(","major":"1","minor":"0","patch":"2"})");
}

TEST(Version, TextIsReleaseBuildAndShortCommit) {
    EXPECT_EQ(versionText(), std::string("1.0.2-201.") + buildShortCommitId());
}

// The release and build numbers have one source, the project's version in CMakeLists.txt, which
// packaging and the binary then agree on.
TEST(Version, PartsAreTheProjectsVersion) {
    const auto parts = versionToJson();
    EXPECT_EQ(parts["major"].get<std::string>() + "." + parts["minor"].get<std::string>() + "." +
                  parts["patch"].get<std::string>() + "." + parts["build"].get<std::string>(),
              ZEF_PROJECT_VERSION);
}

TEST(Version, CommitIsTheFirstTenDigitsOfTheRecord) {
    // substr(0, 10) leaves a commit id shorter than ten characters, such as "unknown", whole.
    EXPECT_EQ(versionCommit(), std::string(buildCommitId()).substr(0, 10));
    if (buildRecordFilled()) {
        EXPECT_TRUE(std::regex_match(buildCommitId(), std::regex("[0-9a-f]{40}"))) << buildCommitId();
    } else {  // the packager's, or none known
        // A packager may give an abbreviated hash of 7 to 40 hex digits.
        EXPECT_TRUE(std::regex_match(buildCommitId(), std::regex("[0-9a-f]{7,40}|unknown"))) << buildCommitId();
    }
}

TEST(BuildRecord, FilledFromGitOrNamedByThePackager) {
    if (buildRecordFilled()) {
        EXPECT_TRUE(std::regex_match(buildCommitDate(),
                                     std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4})")))
            << buildCommitDate();
        EXPECT_STRNE(buildBranch(), "");
        EXPECT_STRNE(buildCommitSubject(), "");
    } else {
        EXPECT_FALSE(buildUncommittedChanges());
        EXPECT_STREQ(buildCommitSubject(), "");
    }
}

}  // namespace
}  // namespace tarvel::zef_server
