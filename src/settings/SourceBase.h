#pragma once
// Where the settings text comes from and goes to, read and written whole.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tarvel::settings_manager {

/// Held across one read-modify-write of a source; other processes' updates wait until it goes.
class SourceLock {
public:
    virtual ~SourceLock() = default;
};

/// What a source tells of its text without reading it.
struct SourceLook {
    /// Another value after every change of the text, except one so soon after the change before
    /// it that the source's clock has not moved on (see `settled`).
    std::array<std::int64_t, 6> version{};
    /// Whether the text has been left as it is for so long that any change from now on gives
    /// another version.
    bool settled = false;
};

/// read and write are called one at a time; look and name from any thread at any time, also
/// beside them.
class SourceBase {
public:
    virtual ~SourceBase() = default;
    /// The whole text; empty when there is none yet.
    virtual std::string read() = 0;
    /// Replaces the whole text.
    virtual void write(std::string text) = 0;
    /// Where the text lives, for log lines (a file's path); empty when it has no name.
    virtual std::string name() const { return {}; }
    /// Keeps other processes from updating the same text until the result is dropped. A source
    /// that no other process can reach needs none and gives null.
    virtual std::unique_ptr<SourceLock> lockForUpdate() { return nullptr; }
    /// A look at the text without reading it; none when the source cannot tell (the text is
    /// then read to know whether it changed). Never throws.
    virtual std::optional<SourceLook> look() { return std::nullopt; }
};

}  // namespace tarvel::settings_manager
