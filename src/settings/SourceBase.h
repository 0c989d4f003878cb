#pragma once
// Where the settings text comes from and goes to, read and written whole.

#include <string>

namespace tarvel::settings_manager {

class SourceBase {
public:
    virtual ~SourceBase() = default;
    /// The whole text; empty when there is none yet.
    virtual std::string read() = 0;
    /// Replaces the whole text.
    virtual void write(const std::string& text) = 0;
};

}  // namespace tarvel::settings_manager
