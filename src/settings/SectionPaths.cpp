/*
 * Splits section names into JSON pointer tokens and compares a write's tokens with a kept
 * section's. When the kept tokens begin with the written ones, the written value is walked down
 * the remaining tokens to find what ends up at the kept section; when the written tokens go
 * deeper, the write lies inside it.
 */
#include "settings/SectionPaths.h"

#include <algorithm>
#include <cstddef>

namespace tarvel::settings_manager {

using nlohmann::json;

std::optional<std::vector<std::string>> sectionTokens(const std::string& section) {
    std::vector<std::string> tokens;
    try {
        // The empty name stays empty and means the whole document; any other gets the leading "/"
        // a pointer needs, and an ill-formed escape such as "~2" throws, giving nothing.
        json::json_pointer pointer(section.empty() ? section : "/" + section);
        while (!pointer.empty()) {
            tokens.push_back(pointer.back());
            pointer.pop_back();
        }
    } catch (const json::exception&) {
        return std::nullopt;
    }
    // The tokens were taken from the back.
    std::reverse(tokens.begin(), tokens.end());
    return tokens;
}

WriteAtKept writeAtKept(const std::string& written, const json& value, const std::string& kept) {
    WriteAtKept result;
    const auto tokens = sectionTokens(written);
    const auto keptTokens = sectionTokens(kept);
    if (!tokens || !keptTokens) return result;
    const auto shared = std::min(tokens->size(), keptTokens->size());
    if (!std::equal(tokens->begin(), tokens->begin() + static_cast<std::ptrdiff_t>(shared), keptTokens->begin())) {
        return result;
    }
    // With written "ZefServer/Config/port" and kept "ZefServer/Config", the shared part matches
    // and the write is longer, so the result is INSIDE with below {"port"}.
    if (tokens->size() > keptTokens->size()) {
        result.where = WriteAtKept::INSIDE;
        result.below.assign(tokens->begin() + static_cast<std::ptrdiff_t>(keptTokens->size()), tokens->end());
        return result;
    }
    // When both have the same length, the value itself lands at kept. With written "ZefServer",
    // the loop runs once and looks up "Config" in the value.
    result.where = WriteAtKept::AT;
    result.value = &value;
    // Down the written value to `kept`: a missing member or a null leaves nothing there (a later
    // write through a null makes the levels anew), anything else but an object blocks the way.
    for (auto level = tokens->size(); level < keptTokens->size(); ++level) {
        if (result.value->is_null()) {
            result.value = nullptr;
            return result;
        }
        if (!result.value->is_object()) {
            result.value = nullptr;
            result.unreachable = true;
            return result;
        }
        const auto found = result.value->find((*keptTokens)[level]);
        if (found == result.value->end()) {
            result.value = nullptr;
            return result;
        }
        result.value = &*found;
    }
    return result;
}

}  // namespace tarvel::settings_manager
