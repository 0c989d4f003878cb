#pragma once
// A source of configuration values by parameter name: the command line, a JSON document, a
// joint of sources or the computed default paths. Getters only read once made, so any thread
// may ask them.

#include <optional>
#include <string>

namespace tarvel::zef_server::startup {

class GetterBase {
public:
    virtual ~GetterBase() = default;

    /// The text of the named parameter, or nothing when this source has none. Names compare
    /// exactly, byte for byte.
    virtual std::optional<std::string> get(const std::string& name) const = 0;

    /// The text of a parameter that must be there; std::bad_optional_access when it is not.
    std::string getValue(const std::string& name) const { return get(name).value(); }
};

}  // namespace tarvel::zef_server::startup
