#pragma once
// The getters that configuration assembly layers: a JSON document, a joint of sources in
// rising precedence, and the default paths computed from the executable and data roots.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/GetterBase.h"

namespace tarvel::zef_server::startup::config {

/// Members of a JSON object by name. A member that is not a string raises the JSON library's
/// type error 302 ("type must be string, but is number"); anything but an object answers nothing.
class GetterJson final : public GetterBase {
public:
    explicit GetterJson(nlohmann::json document) : document(std::move(document)) {}
    std::optional<std::string> get(const std::string& name) const override;

private:
    nlohmann::json document;
};

/// Asks every source, weakest first; the last one that has a value wins. Shares its sources.
class GetterJoint final : public GetterBase {
public:
    explicit GetterJoint(std::vector<std::shared_ptr<GetterBase>> sources) : sources(std::move(sources)) {}
    std::optional<std::string> get(const std::string& name) const override;

private:
    std::vector<std::shared_ptr<GetterBase>> sources;
};

/// The nine path parameters, computed from the two roots when asked: the executable root
/// holds the configuration file, the web app and the base repository; the data root the
/// settings file, the user repository and the logs. Assigning a root moves every later answer.
class GetterPaths final : public GetterBase {
public:
    /// UTF-8 folders; the data root becomes `programDataFolder` / "TarvelConfiguration".
    GetterPaths(const std::string& execFolder, const std::string& programDataFolder);
    // The makers point at this object.
    GetterPaths(const GetterPaths&) = delete;
    GetterPaths& operator=(const GetterPaths&) = delete;

    std::optional<std::string> get(const std::string& name) const override;

    const char* const settingsFileName = "settings.json";
    const char* const configFileName = "config.json";
    const char* const appFolderName = "Html";
    const char* const userRepoFolderName = "DDRepo";
    const char* const baseRepoFolderName = "DDRepo";
    const char* const logFolderName = "Log";
    const char* const dataFolderName = "TarvelConfiguration";
    std::filesystem::path execRoot;
    std::filesystem::path dataRoot;

private:
    std::map<std::string, std::function<std::filesystem::path()>> makers;
};

}  // namespace tarvel::zef_server::startup::config
