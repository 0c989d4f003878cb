#pragma once
// Where a write of a section lands with respect to a section the server keeps for itself
// ("ZefServer/Config", the stored channels): so that a write can be refused before it leaves
// such a section in a shape the server cannot use.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarvel::settings_manager {

/// The member names and indexes of a section name, first to last (RFC 6901 escapes undone);
/// nothing for a name that is no JSON pointer.
std::optional<std::vector<std::string>> sectionTokens(const std::string& section);

/// What a write of `value` to the section `written` does to the section `kept`.
struct WriteAtKept {
    enum Where {
        ELSEWHERE,  ///< neither at `kept` nor inside it
        AT,         ///< the write holds `kept`, or a level above it
        INSIDE,     ///< the write lies inside `kept`
    } where = ELSEWHERE;
    /// AT: what the write leaves at `kept`; nullptr when it leaves nothing there.
    const nlohmann::json* value = nullptr;
    /// AT: a level of the write above `kept` that is neither an object nor null, which no section
    /// can be reached through any more.
    bool unreachable = false;
    /// INSIDE: the tokens of `written` below `kept`.
    std::vector<std::string> below;
};

/// ELSEWHERE also for section names that are no JSON pointer: the store refuses those itself.
/// `value` must outlive the result.
WriteAtKept writeAtKept(const std::string& written, const nlohmann::json& value, const std::string& kept);

}  // namespace tarvel::settings_manager
