#pragma once
// JSON from outside, parsed with a bound on its nesting. Copying a value and printing it recurse
// once a level, and about 100,000 levels exhaust the stack; the parse itself does not recurse,
// so the bound is checked there, before anything copies or prints the value.

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace tarvel::helpers {

/// How deep arrays and objects from a client may nest.
inline constexpr int kMaxJsonDepth = 256;

/// A value nested deeper than its parse allowed.
class JsonTooDeep : public std::runtime_error {
public:
    JsonTooDeep() : std::runtime_error("JSON nested too deep") {}
};

/// The library's strict parse (one value, no comments, a leading byte-order mark skipped) that
/// throws JsonTooDeep as soon as it meets an array or object more than `maxDepth` levels deep.
/// The library's own errors pass on.
nlohmann::json parseBoundedJson(const std::string& text, int maxDepth = kMaxJsonDepth);

}  // namespace tarvel::helpers
