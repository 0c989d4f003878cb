/*
 * Builds the server's version as JSON and as text from the four strings the build supplies and the
 * short commit id. That id is read from the build record once, on the first call to versionCommit,
 * and both forms share it.
 */
#include "base/Version.h"

#include <fmt/format.h>

#include "base/BuildRecord.h"

namespace tarvel::zef_server {
namespace {

// Given by the build, from the project's version.
constexpr const char* kVersionMajor = ZEF_VERSION_MAJOR;
constexpr const char* kVersionMinor = ZEF_VERSION_MINOR;
constexpr const char* kVersionPatch = ZEF_VERSION_PATCH;
constexpr const char* kVersionBuild = ZEF_VERSION_BUILD;

}  // namespace

const std::string& versionCommit() {
    static const std::string commit = buildShortCommitId();
    return commit;
}

nlohmann::json versionToJson() {
    return {{"major", kVersionMajor},
            {"minor", kVersionMinor},
            {"patch", kVersionPatch},
            {"build", kVersionBuild},
            {"commit", versionCommit()}};
}

std::string versionText() {
    // A hyphen goes before the build and a dot before the commit: 1, 0, 2, 201 and commit c give
    // "1.0.2-201.c".
    return fmt::format("{}.{}.{}-{}.{}", kVersionMajor, kVersionMinor, kVersionPatch, kVersionBuild, versionCommit());
}

}  // namespace tarvel::zef_server
