/*
 * Keeps the configuration in force together with each parameter's usable candidates, so a message
 * can name a value's source and a refused value can give way to the next weaker source's value.
 * weaker goes through origin, which vouches for the first candidate only while it still equals the
 * value in force.
 */
#include "config/AssembledConfig.h"

#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "helpers/Files.h"
#include "platform/Process.h"

namespace tarvel::zef_server::startup::config {

std::string sourceText(const SourcedValue& value) {
    const auto file = [&value](const char* what) {
        return fmt::format("the {} '{}'", what, helpers::pathToUtf8(value.file));
    };
    switch (value.source) {
        case ConfigSource::COMMAND_LINE: return "the command line";
        case ConfigSource::BATCH_FILE: return file("batch file");
        case ConfigSource::SETTINGS_FILE: return file("settings file");
        case ConfigSource::CONFIG_FILE: return file("configuration file");
        case ConfigSource::COMPUTED_PATH:
        // A computed path reads as the default in messages too.
        case ConfigSource::DEFAULT: break;
    }
    return "the default";
}

std::string commandLineAdvice(const std::vector<std::string>& names) {
    std::vector<std::string> overrides;
    for (const auto& name : names) overrides.push_back("-" + name + "=...");
    auto advice = fmt::format("the command line sets another: {}", fmt::join(overrides, ", "));
    // Example: names {"tcpPort"} give "the command line sets another: -tcpPort=...". When make
    // started the server, "; through make: make run ARGS='-tcpPort=...'" is added.
    if (platform::startedByMake()) advice += fmt::format("; through make: make run ARGS='{}'", fmt::join(overrides, " "));
    return advice;
}

AssembledConfig::AssembledConfig(nlohmann::json values, std::map<std::string, std::vector<SourcedValue>> candidates)
    : values(std::move(values)), candidates(std::move(candidates)) {}

std::optional<std::string> AssembledConfig::get(const std::string& name) const { return values.get(name); }

std::optional<SourcedValue> AssembledConfig::origin(const std::string& name) const {
    const auto found = candidates.find(name);
    if (found == candidates.end() || found->second.empty()) return std::nullopt;
    // The value in force may have failed its check, and then it is no candidate.
    const auto& first = found->second.front();
    if (values.get(name) != first.value) return std::nullopt;
    return first;
}

std::optional<SourcedValue> AssembledConfig::weaker(const std::string& name) const {
    const auto current = origin(name);
    return current ? weakerThan(name, current->source) : std::nullopt;
}

std::optional<SourcedValue> AssembledConfig::weakerThan(const std::string& name, ConfigSource source) const {
    const auto found = candidates.find(name);
    if (found == candidates.end()) return std::nullopt;
    for (const auto& candidate : found->second) {
        // Candidates run strongest first and ConfigSource is ordered weakest first, so the first
        // smaller source is the strongest weaker one. Example: with SETTINGS_FILE in force over
        // [SETTINGS_FILE, CONFIG_FILE, DEFAULT], this returns CONFIG_FILE.
        if (candidate.source < source) return candidate;
    }
    return std::nullopt;
}

}  // namespace tarvel::zef_server::startup::config
