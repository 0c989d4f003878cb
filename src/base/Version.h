#pragma once
// The server's version: three release numbers and a build number, which are the project's
// version in CMakeLists.txt, and the short commit id of the build record.

#include <string>

#include <nlohmann/json.hpp>

namespace tarvel::zef_server {

/// What "-version" says below the version of a build whose source had uncommitted changes.
inline constexpr const char* kUncommittedChangesNote = "Built with uncommitted changes";

/// The short commit id of the build record, taken once.
const std::string& versionCommit();

/// {"build", "commit", "major", "minor", "patch"}, every value a string.
nlohmann::json versionToJson();

/// "1.0.2-201." followed by the short commit id.
std::string versionText();

}  // namespace tarvel::zef_server
