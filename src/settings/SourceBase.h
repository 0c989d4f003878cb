#pragma once
// Where the settings text comes from and goes to, read and written whole.

#include <memory>
#include <string>

namespace tarvel::settings_manager {

/// Held across one read-modify-write of a source; other processes' updates wait until it goes.
class SourceLock {
public:
    virtual ~SourceLock() = default;
};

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
};

}  // namespace tarvel::settings_manager
