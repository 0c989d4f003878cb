#include "config/ConfigFileValues.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "config/ConfigParameters.h"
#include "helpers/Files.h"
#include "settings/SectionPaths.h"

namespace tarvel::zef_server::startup::config {
namespace {

using nlohmann::json;

const ParameterInfo* parameterNamed(const std::string& name) {
    for (const auto& [id, info] : parameterTable) {
        if (name == info.name) return &info;
    }
    return nullptr;
}

// Every member of the configuration object must be acceptable.
bool isAcceptableConfig(const json& config) {
    for (const auto& [name, value] : config.items()) {
        if (!isAcceptedFromFile(name, value)) return false;
    }
    return true;
}

// The names Windows gives its devices, whatever the case and extension ("NUL.log", "com1.txt"):
// a file of such a name is the device. Windows drops blanks at the end of the stem.
bool isDeviceName(const std::string& text) {
    std::string stem = text.substr(0, text.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (auto& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (stem == "con" || stem == "nul" || stem == "aux" || stem == "prn") return true;
    return stem.size() == 4 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) && stem[3] >= '1' &&
           stem[3] <= '9';
}

}  // namespace

const char* const kConfigSection = "ZefServer/Config";

bool isFileName(const std::string& text) {
    if (!isPath(text) || text.size() > kMaxFileNameBytes || text.find(':') != std::string::npos) return false;
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) return false;
    if (isDeviceName(text)) return false;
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
    using settings_manager::WriteAtKept;
    const auto write = settings_manager::writeAtKept(section, value, kConfigSection);
    switch (write.where) {
        case WriteAtKept::ELSEWHERE: return true;
        case WriteAtKept::AT:
            // The object of the configuration, or nothing: any other value would keep every later
            // write of a parameter from reaching the section.
            if (write.unreachable) return false;
            return write.value == nullptr || write.value->is_null() ||
                   (write.value->is_object() && isAcceptableConfig(*write.value));
        case WriteAtKept::INSIDE: break;
    }
    // A member of the configuration object, or something inside one; a parameter's value must be
    // text, so nothing may go inside it.
    const auto& name = write.below.front();
    if (parameterNamed(name) == nullptr) return true;
    return write.below.size() == 1 && isAcceptedFromFile(name, value);
}

}  // namespace tarvel::zef_server::startup::config
