#pragma once
// The command line of one pass, read once and never changed: -name=value options, bare -name
// flags, and positional arguments (anything else, numbers such as -5 included). It is the top
// layer of the configuration and decides which commands run.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/GetterBase.h"

namespace tarvel::zef_server::startup {

class CliParser final : public GetterBase {
public:
    /// What an argument names: the name without its leading dashes (a name of dashes only stays
    /// whole), and the text after the first "=" when it has one.
    struct Named {
        std::string name;
        std::optional<std::string> value;
    };
    /// Nothing for a positional argument: an empty one, one that does not begin with "-", or one
    /// that reads as a number ("-5", "-1e3", "-5abc").
    static std::optional<Named> named(const std::string& argument);

    /// Classifies every argument, the program's path (the first) included; never fails.
    CliParser(int argc, const char* const* argv);

    /// The first -name=value with a non-empty value, up to its first line feed; otherwise an
    /// empty text for a bare -name; otherwise nothing. Leading dashes of `name` are ignored.
    std::optional<std::string> get(const std::string& name) const override;
    /// Whether a bare -name was given (as in "-tcpPort 8080", which gives no value).
    bool hasFlag(const std::string& name) const;

    const std::vector<std::string>& getArguments() const { return arguments; }

private:
    std::vector<std::string> arguments;
    std::multimap<std::string, std::string> options;
    std::vector<std::string> positionals;
    std::multiset<std::string> flags;
};

}  // namespace tarvel::zef_server::startup
