#pragma once
// The configuration a pass runs with, and where each value came from: so that a message about a
// value can name its source, and a value from the settings file (the one source callers write)
// that the server cannot use can give way to the next weaker source's value.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/ConfigGetters.h"
#include "config/GetterBase.h"

namespace tarvel::zef_server::startup::config {

/// The sources of configuration, weakest first.
enum class ConfigSource { DEFAULT, CONFIG_FILE, SETTINGS_FILE, COMPUTED_PATH, BATCH_FILE, COMMAND_LINE };

/// One source's text for one parameter.
struct SourcedValue {
    ConfigSource source = ConfigSource::DEFAULT;
    std::filesystem::path file;  ///< the file of the configuration file, settings file and batch file
    std::string value;
};

/// The source in words: "the command line", "the settings file '<path>'", "the default", ...
std::string sourceText(const SourcedValue& value);

/// How the command line sets the parameters instead, for a message: "the command line sets
/// another: -tcpPort=..., ..."; when make started the server (`make run`), whose command line is
/// the makefile's, with "; through make: make run ARGS='-tcpPort=... ...'".
std::string commandLineAdvice(const std::vector<std::string>& names);

class AssembledConfig final : public GetterBase {
public:
    /// `values`: one text a parameter; `candidates`: a parameter's usable texts (text that passes
    /// its check), strongest source first; the first is the one in force.
    AssembledConfig(nlohmann::json values, std::map<std::string, std::vector<SourcedValue>> candidates);

    std::optional<std::string> get(const std::string& name) const override;

    /// Where the value in force came from; nothing when that is not known.
    std::optional<SourcedValue> origin(const std::string& name) const;
    /// The usable value of the strongest source weaker than the one in force; nothing when none.
    std::optional<SourcedValue> weaker(const std::string& name) const;
    /// The usable value of the strongest source weaker than `source`; nothing when none.
    std::optional<SourcedValue> weakerThan(const std::string& name, ConfigSource source) const;

private:
    GetterJson values;
    std::map<std::string, std::vector<SourcedValue>> candidates;
};

}  // namespace tarvel::zef_server::startup::config
