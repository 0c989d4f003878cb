/*
 * Gives the version from the source's four numbers and the build record's commit id, as JSON or as
 * text.
 */
#include "server/Version.h"

#include <fmt/format.h>

#include "server/BuildRecord.h"

namespace tarvel::zef_server {

const std::string& versionCommit() {
    // A function-local static, so it is read once, on the first call.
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
    return fmt::format("{}.{}.{}-{}.{}", kVersionMajor, kVersionMinor, kVersionPatch, kVersionBuild, versionCommit());
}

}  // namespace tarvel::zef_server
