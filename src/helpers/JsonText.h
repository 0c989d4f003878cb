#pragma once
// JSON printed into room made beforehand. The library's dump lets its string grow by doubling,
// and while it grows the string holds its old and its new buffer at once: for a value of many
// megabytes that moment sets the process's peak memory. Room asked for beyond what is written
// costs address space, not memory.

#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tarvel::helpers {

/// The text `value.dump(indent)` gives for an indent above 0, and the compact `value.dump()`
/// otherwise (invalid UTF-8 refused with the library's type_error 316), printed into a string
/// with room for `room` bytes.
std::string dumpWithRoom(const nlohmann::json& value, int indent, std::size_t room);

/// The text dumpWithRoom gives, when it comes to at most `limit` bytes; nothing otherwise, told
/// having printed no more than `limit` bytes, whatever the value's size.
std::optional<std::string> dumpAtMost(const nlohmann::json& value, int indent, std::size_t limit);

}  // namespace tarvel::helpers
