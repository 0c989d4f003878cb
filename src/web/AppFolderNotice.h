#pragma once
// What the operator is told at start when there is no browser application to serve: without it
// the first page is a bare "File not found", and nothing else says where the files belong.

#include <filesystem>
#include <optional>
#include <string>

namespace tarvel::web_server {

/// The warning for an app folder (`zefAppFolder`) that is missing or holds nothing, with the
/// absolute path where it is looked for; nothing when it holds files, or cannot be listed.
std::optional<std::string> appFolderNotice(const std::filesystem::path& webRoot);

}  // namespace tarvel::web_server
