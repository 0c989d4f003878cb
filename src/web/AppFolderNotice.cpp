#include "web/AppFolderNotice.h"

#include <system_error>

#include <fmt/format.h>

#include "helpers/Files.h"

namespace tarvel::web_server {

std::optional<std::string> appFolderNotice(const std::filesystem::path& webRoot) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    // A relative web root is joined to the working folder by every file request, so that is
    // where it is.
    auto where = fs::absolute(webRoot, ignored);
    if (where.empty()) where = webRoot;
    const auto shown = helpers::pathToUtf8(where.lexically_normal());

    if (!fs::is_directory(webRoot, ignored)) {
        return fmt::format("No app folder at '{}' (zefAppFolder): only \"/rpc\" is served until it is there", shown);
    }
    std::error_code error;
    if (fs::directory_iterator(webRoot, error) == fs::directory_iterator() && !error) {
        return fmt::format(
            "The app folder '{}' (zefAppFolder) is empty: only \"/rpc\" is served until its files are there", shown);
    }
    return std::nullopt;
}

}  // namespace tarvel::web_server
