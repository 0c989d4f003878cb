#pragma once
// The server's version: three release numbers and a build number of the source, and the
// short commit id of the build record.

#include <string>

#include <nlohmann/json.hpp>

namespace tarvel::zef_server {

inline constexpr const char* kVersionMajor = "1";
inline constexpr const char* kVersionMinor = "0";
inline constexpr const char* kVersionPatch = "2";
inline constexpr const char* kVersionBuild = "201";

/// The short commit id of the build record, taken once.
const std::string& versionCommit();

/// {"build", "commit", "major", "minor", "patch"}, every value a string.
nlohmann::json versionToJson();

/// "1.0.2-201." followed by the short commit id.
std::string versionText();

}  // namespace tarvel::zef_server
