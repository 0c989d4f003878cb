#include "server/ConfigFileValues.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <vector>

#include "helpers/Files.h"
#include "server/ConfigParameters.h"

namespace tarvel::zef_server::startup::config {
namespace {

using nlohmann::json;

const ParameterInfo* parameterNamed(const std::string& name) {
    for (const auto& [id, info] : parameterTable) {
        if (name == info.name) return &info;
    }
    return nullptr;
}

/// The member names of kConfigSection from the top of the document.
const std::array<std::string, 2> kConfigPath = {"ZefServer", "Config"};

// Every member of the configuration object must be acceptable; anything else supplies nothing.
bool isAcceptableConfig(const json& config) {
    if (!config.is_object()) return true;
    for (const auto& [name, value] : config.items()) {
        if (!isAcceptedFromFile(name, value)) return false;
    }
    return true;
}

}  // namespace

const char* const kConfigSection = "ZefServer/Config";

bool isFileName(const std::string& text) {
    if (!isPath(text)) return false;
    const auto path = helpers::utf8ToPath(text);
    return !path.has_root_path() && !path.has_parent_path() && path != "." && path != "..";
}

bool isLogFileName(const std::string& name) {
    return name == parameterName(ParameterId::appLogFile) || name == parameterName(ParameterId::hartLogFile);
}

bool isAcceptedFromFile(const std::string& name, const json& value) {
    const auto* parameter = parameterNamed(name);
    if (parameter == nullptr) return true;
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    return parameter->validator(text) && (!isLogFileName(name) || isFileName(text));
}

bool keepsConfigAcceptable(const std::string& section, const json& value) {
    std::vector<std::string> tokens;
    try {
        json::json_pointer pointer(section.empty() ? section : "/" + section);
        while (!pointer.empty()) {
            tokens.insert(tokens.begin(), pointer.back());
            pointer.pop_back();
        }
    } catch (const json::exception&) {
        return true;
    }
    const auto shared = std::min(tokens.size(), kConfigPath.size());
    if (!std::equal(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(shared), kConfigPath.begin())) {
        return true;
    }
    if (tokens.size() <= kConfigPath.size()) {
        // The value holds the configuration object, or a level above it.
        const json* config = &value;
        for (auto level = tokens.size(); level < kConfigPath.size(); ++level) {
            if (!config->is_object()) return true;
            const auto found = config->find(kConfigPath[level]);
            if (found == config->end()) return true;
            config = &*found;
        }
        return isAcceptableConfig(*config);
    }
    // A member of the configuration object, or something inside one; a parameter's value must be
    // text, so nothing may go inside it.
    const auto& name = tokens[kConfigPath.size()];
    if (parameterNamed(name) == nullptr) return true;
    return tokens.size() == kConfigPath.size() + 1 && isAcceptedFromFile(name, value);
}

}  // namespace tarvel::zef_server::startup::config
