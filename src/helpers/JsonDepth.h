#pragma once
// JSON from outside, parsed with bounds. Copying a value and printing it recurse once a level,
// and about 100,000 levels exhaust the stack; the parse itself does not recurse, so the depth is
// checked there, before anything copies or prints the value. A value costs about 16 bytes beside
// its text, so a document of small values takes many times its text's size: the count of values
// may be bounded too, checked as they are parsed.

#include <cstddef>
#include <limits>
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

/// A document of more values than its parse allowed.
class JsonTooLarge : public std::runtime_error {
public:
    JsonTooLarge() : std::runtime_error("JSON of too many values") {}
};

/// The library's strict parse (one value, no comments, a leading byte-order mark skipped) that
/// throws JsonTooDeep as soon as it meets an array or object more than `maxDepth` levels deep,
/// and JsonTooLarge as soon as it has met more than `maxValues` values (every number, string,
/// literal, array and object counts one; object keys do not). The library's own errors pass on.
nlohmann::json parseBoundedJson(const std::string& text, int maxDepth = kMaxJsonDepth,
                                std::size_t maxValues = std::numeric_limits<std::size_t>::max());

}  // namespace tarvel::helpers
