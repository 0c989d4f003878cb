/*
 * Implements the three getters that configuration assembly layers. GetterJson answers from the
 * string members of one JSON object. GetterJoint asks each of its sources in order and keeps the
 * last answer found. GetterPaths keeps, for each path parameter's name, a lambda that builds that
 * parameter's default from the executable and data roots when it is asked.
 */
#include "config/ConfigGetters.h"

#include "config/ConfigParameters.h"
#include "helpers/Files.h"

namespace tarvel::zef_server::startup::config {

std::optional<std::string> GetterJson::get(const std::string& name) const {
    if (!document.is_object()) return std::nullopt;
    const auto found = document.find(name);
    if (found == document.end()) return std::nullopt;
    // A member that is not a string throws here rather than being skipped, and GetterJoint asks
    // every source, so the error escapes from GetterJoint too.
    return found->get<std::string>();
}

std::optional<std::string> GetterJoint::get(const std::string& name) const {
    std::optional<std::string> result;
    // Every source is asked, so a bad value in any of them is reported.
    for (const auto& source : sources) {
        // A later source overrides an earlier one. With sources [file, command line] that both
        // hold tcpPort, the command line's text wins. A source without the name leaves the earlier
        // answer in place.
        if (auto value = source->get(name)) result = std::move(value);
    }
    return result;
}

GetterPaths::GetterPaths(const std::string& execFolder, const std::string& programDataFolder)
    : execRoot(helpers::utf8ToPath(execFolder)),
      dataRoot(helpers::utf8ToPath(programDataFolder) / dataFolderName) {
    const auto add = [this](ParameterId id, std::function<std::filesystem::path()> maker) {
        // Keys are the names from parameterTable, so get matches the same text that the other
        // sources are asked with.
        makers.emplace(parameterName(id), std::move(maker));
    };
    // Each lambda reads the root members at call time, not when it is built.
    add(ParameterId::tarvelFolder, [this] { return dataRoot; });
    add(ParameterId::execFolder, [this] { return execRoot; });
    // batchFile has no default location, but it still answers, with the text of an empty path
    // rather than nothing.
    add(ParameterId::batchFile, [] { return std::filesystem::path(); });
    add(ParameterId::configFile, [this] { return execRoot / configFileName; });
    add(ParameterId::settingsFile, [this] { return dataRoot / settingsFileName; });
    add(ParameterId::ddUserRepoFolder, [this] { return dataRoot / userRepoFolderName; });
    // Both repositories use the folder name "DDRepo" but under different roots. With execFolder
    // "/opt/z", ddBaseRepoFolder is "/opt/z/DDRepo".
    add(ParameterId::ddBaseRepoFolder, [this] { return execRoot / baseRepoFolderName; });
    add(ParameterId::zefAppFolder, [this] { return execRoot / appFolderName; });
    add(ParameterId::logFolder, [this] { return dataRoot / logFolderName; });
}

std::optional<std::string> GetterPaths::get(const std::string& name) const {
    const auto found = makers.find(name);
    // A name that is not one of the nine path parameters gets nothing, so a joint falls back to
    // other sources for it.
    if (found == makers.end()) return std::nullopt;
    return helpers::pathToUtf8(found->second());
}

}  // namespace tarvel::zef_server::startup::config
