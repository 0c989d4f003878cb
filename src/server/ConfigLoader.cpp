#include "server/ConfigLoader.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/Loggers.h"
#include "base/ZefServerError.h"
#include "config/AssembledConfig.h"
#include "config/ConfigEnums.h"
#include "config/ConfigFileValues.h"
#include "config/ConfigParameters.h"
#include "config/LogFileClash.h"
#include "helpers/Files.h"
#include "helpers/JsonDepth.h"
#include "server/CliNames.h"
#include "settings/SettingsManager.h"
#include "settings/SettingsManagerError.h"

namespace tarvel::zef_server::startup::config {
namespace {

using nlohmann::json;

std::string name(ParameterId id) { return parameterName(id); }

// The line the operator knows, then where the value came from and why it is wrong; in the log
// too, once it is set up, since a value that gives way leaves the start going.
void logWrongValue(StartupNotes& notes, const std::string& parameter, const std::string& value,
                   const std::string& why) {
    notes.error(fmt::format("Wrong value of parameter: {} : '{}'\n  --{}", parameter, value, why));
}

std::string takes(ParameterId id) { return fmt::format("it takes {}", parameterTable.at(id).takes); }

// "a number", "a boolean", "null", ... for a value that is no text.
std::string typeOf(const json& value) {
    const std::string type = value.type_name();
    if (value.is_null()) return type;
    return (type == "array" || type == "object" ? "an " : "a ") + type;
}

/// A source of the assembly: its kind, its file (for the files) and, for the files, the
/// document (a JSON value; anything but an object supplies nothing).
struct Layer {
    ConfigSource source;
    std::filesystem::path file;
    json document = json::object();
};

// The member of a file's document, which may be no text.
const json* memberOf(const Layer& layer, const std::string& parameter) {
    if (!layer.document.is_object()) return nullptr;
    const auto found = layer.document.find(parameter);
    return found == layer.document.end() ? nullptr : &*found;
}

// A log file from the configuration file or the settings section that is no file name alone
// is passed over: a weaker source's name (the default) serves instead.
void dropLogFilePaths(Layer& layer, StartupNotes& notes) {
    if (!layer.document.is_object()) return;
    for (const auto id : {ParameterId::appLogFile, ParameterId::hartLogFile}) {
        const auto found = layer.document.find(name(id));
        if (found == layer.document.end() || !found->is_string()) continue;
        const auto text = found->get<std::string>();
        if (isFileName(text)) continue;
        logWrongValue(notes, name(id), text,
                      fmt::format("from {}: it takes a file name alone, for a file in the log folder that every "
                                  "system takes as a file",
                                  sourceText({layer.source, layer.file, text})));
        layer.document.erase(found);
    }
}

// A value that is not text is passed over where a stronger source gives the parameter anyway:
// otherwise one bad value written to the settings would stop every later start, whatever the
// command line says. Where none does, it ends start-up, as a wrong value does.
void dropNonText(Layer& layer, const GetterBase& stronger, bool& valid, StartupNotes& notes) {
    if (!layer.document.is_object()) return;
    for (const auto id : ParameterIds()) {
        const auto parameter = name(id);
        const auto found = layer.document.find(parameter);
        if (found == layer.document.end() || found->is_string()) continue;
        const auto source = sourceText({layer.source, layer.file, {}});
        if (stronger.get(parameter)) {
            logWrongValue(notes, parameter, found->dump(),
                          fmt::format("from {}: {}, where it takes text; a stronger source gives it", source,
                                      typeOf(*found)));
        } else {
            logWrongValue(notes, parameter, found->dump(),
                          fmt::format("from {}: {}, where it takes text: {}", source, typeOf(*found),
                                      parameterTable.at(id).takes));
            valid = false;
        }
        layer.document.erase(found);
    }
}

// A member of the configuration file or a batch file that names no parameter is ignored, as a
// word on the command line that names none is, and told the same way: a mistyped name would
// leave the server running with a default while its user believes otherwise. So is a path in
// the configuration file, which gives none.
void warnIgnoredMembers(const Layer& layer, StartupNotes& notes) {
    if (!layer.document.is_object()) return;
    const auto where = sourceText({layer.source, layer.file, {}});
    std::vector<std::string> keys;
    for (const auto& member : layer.document.items()) keys.push_back(member.key());
    for (const auto& warning : unknownKeyWarnings(keys, where)) notes.warn(warning);
    if (layer.source != ConfigSource::CONFIG_FILE) return;
    for (const auto id : ParameterIds()) {
        if (id > ParameterId::logFolder || layer.document.count(name(id)) == 0) continue;
        notes.warn(fmt::format("Parameter ignored: '{}' in {}: a path comes from the command line or a batch file only",
                               name(id), where));
    }
}

}  // namespace

namespace {

// Where the file's text stops being JSON, as the library says it ("parse error at line 1,
// column 20: syntax error while parsing ..."); nothing when it is JSON, or cannot be read.
std::optional<std::string> whereJsonFails(const std::filesystem::path& path) {
    const auto text = helpers::readFile(path);
    if (!text) return std::nullopt;
    try {
        (void)helpers::parseBoundedJson(*text, settings_manager::SettingsManager::kMaxDocumentDepth);
    } catch (const json::exception& e) {
        const std::string what = e.what();  // "[json.exception.parse_error.101] parse error at ..."
        const auto at = what.find("] ");
        return at == std::string::npos ? what : what.substr(at + 2);
    } catch (const helpers::JsonTooDeep&) {
        return fmt::format("nested deeper than {} levels", settings_manager::SettingsManager::kMaxDocumentDepth);
    }
    return std::nullopt;
}

bool isMissing(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::status(path, error).type() == std::filesystem::file_type::not_found;
}

// Whether a file comes from where it may be missing.
enum class Named { BY_DEFAULT, BY_USER };

// The section of a JSON file ("" for the whole document) as a JSON value; a file that cannot be
// read or parsed gives {}, it never fails. What is wrong with it is told through `notes`; so is a
// missing file the user named, which was surely meant to be there (a default one missing is
// normal).
json readConfigDocument(const std::filesystem::path& path, const std::string& section, StartupNotes& notes,
                        Named named = Named::BY_DEFAULT) {
    const auto reading = fmt::format("Reading file: '{}', section: '{}'\n  --", helpers::pathToUtf8(path), section);
    std::string text = "{}";
    try {
        text = settings_manager::SettingsManager::create(path)->readSection(section);
        if (named == Named::BY_USER && isMissing(path)) notes.warn(reading + "there is no such file: it gives no parameter");
    } catch (const std::system_error& e) {
        auto reason = std::string(e.what());
        if (e.code() == settings_manager::SettingsManagerError::JSON_PROCESSING_ERROR) {
            if (const auto where = whereJsonFails(path)) reason += ": " + *where;
        }
        notes.error(reading + reason);
    } catch (const std::exception& e) {
        notes.error(reading + e.what());
    }
    auto document = json::parse(text, nullptr, true, false);
    // A whole file of parameters that gives none, though it was meant to.
    if (section.empty() && !document.is_object()) {
        notes.warn(fmt::format("{}the document is {}, where an object of parameters is expected: it gives none",
                               reading, typeOf(document)));
    } else if (section.empty() && document.empty() && helpers::readFile(path) == std::string()) {
        notes.warn(reading + "the file is empty: it gives no parameter");
    }
    return document;
}

// The data root of the environment, for the default data folder.
std::string environmentDataRoot() {
    try {
        return helpers::pathToUtf8(helpers::programDataFolder());
    } catch (const std::logic_error& e) {
        throw std::runtime_error(
            fmt::format("{}: name one with -tarvelFolder=<folder>, on the command line or in the batch file", e.what()));
    }
}

}  // namespace

std::shared_ptr<GetterJoint> makeCliJoint(std::shared_ptr<GetterBase> batch, std::shared_ptr<GetterBase> cli) {
    // A data folder that the batch file or the command line names needs no root from the
    // environment, which a service or a scheduled job may lack.
    const bool dataFolderNamed = GetterJoint({batch, cli}).get(name(ParameterId::tarvelFolder)).has_value();
    const auto dataRoot = dataFolderNamed ? std::string() : environmentDataRoot();
    const auto execRoot = helpers::pathToUtf8(helpers::executableFolder());
    const auto paths = std::make_shared<GetterPaths>(execRoot, dataRoot);
    auto joint = std::make_shared<GetterJoint>(std::vector<std::shared_ptr<GetterBase>>{paths, batch, cli});
    // A root given by the batch file or the command line is taken as it is: nothing appended.
    paths->dataRoot = helpers::utf8ToPath(joint->getValue(name(ParameterId::tarvelFolder)));
    paths->execRoot = helpers::utf8ToPath(joint->getValue(name(ParameterId::execFolder)));
    return joint;
}

namespace {

/// Each parameter's value and the sources it can come from, strongest first.
struct Assembly {
    json values = json::object();
    std::map<std::string, std::vector<SourcedValue>> candidates;
    std::map<std::string, SourcedValue> origins;
    bool valid = true;
};

// A log file that is a file the server keeps: one from a file callers write gives way to the
// next weaker source's name, as a wrong value there does; any other ends start-up.
void passOverClashingLogFiles(Assembly& assembly, StartupNotes& notes) {
    std::set<ParameterId> reported;
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto id : {ParameterId::appLogFile, ParameterId::hartLogFile}) {
            const auto parameter = name(id);
            const auto why = logFileClash(GetterJson(assembly.values), id);
            if (!why || reported.count(id) != 0) continue;
            auto& origin = assembly.origins.at(parameter);
            logWrongValue(notes, parameter, origin.value, fmt::format("from {}: {}", sourceText(origin), *why));
            const bool writable = origin.source == ConfigSource::SETTINGS_FILE || origin.source == ConfigSource::CONFIG_FILE;
            auto& list = assembly.candidates.at(parameter);
            if (writable && list.size() > 1) {
                list.erase(list.begin());
                origin = list.front();
                assembly.values[parameter] = origin.value;
                changed = true;
            } else {
                reported.insert(id);
                assembly.valid = false;
            }
        }
    }
}

}  // namespace

std::shared_ptr<GetterBase> loadConfig(const LoadConfigArgs& args) {
    Assembly assembly;
    const auto notes = args.notes ? args.notes : std::make_shared<StartupNotes>();
    const auto defaults = defaultConfig();
    Layer batch{ConfigSource::BATCH_FILE, {}};
    if (const auto batchFile = args.cliParser->get(name(ParameterId::batchFile))) {
        batch.file = helpers::utf8ToPath(*batchFile);
        batch.document = readConfigDocument(batch.file, "", *notes, Named::BY_USER);
        warnIgnoredMembers(batch, *notes);
    }
    dropNonText(batch, *args.cliParser, assembly.valid, *notes);
    const auto inner = makeCliJoint(std::make_shared<GetterJson>(batch.document), args.cliParser);

    Layer settings{ConfigSource::SETTINGS_FILE, helpers::utf8ToPath(inner->getValue(name(ParameterId::settingsFile)))};
    settings.document = readConfigDocument(settings.file, args.settingsSection, *notes);
    dropLogFilePaths(settings, *notes);
    dropNonText(settings, *inner, assembly.valid, *notes);

    Layer config{ConfigSource::CONFIG_FILE, helpers::utf8ToPath(inner->getValue(name(ParameterId::configFile)))};
    const bool configNamed = GetterJoint({std::make_shared<GetterJson>(batch.document), args.cliParser})
                                 .get(name(ParameterId::configFile))
                                 .has_value();
    config.document =
        readConfigDocument(config.file, "", *notes, configNamed ? Named::BY_USER : Named::BY_DEFAULT);
    warnIgnoredMembers(config, *notes);
    dropLogFilePaths(config, *notes);
    dropNonText(config, GetterJoint({std::make_shared<GetterJson>(settings.document), inner}), assembly.valid,
                *notes);

    // Each source's text, strongest first. The computed paths answer for the path parameters
    // that neither the batch file nor the command line gives, and no weaker source counts there.
    const auto fromFile = [](const Layer& layer, const std::string& parameter) -> std::optional<SourcedValue> {
        const auto* member = memberOf(layer, parameter);
        if (member == nullptr) return std::nullopt;
        return SourcedValue{layer.source, layer.file, member->get<std::string>()};
    };
    const auto sourcesOf = [&](ParameterId id) {
        const auto parameter = name(id);
        std::vector<SourcedValue> found;
        const auto add = [&found](std::optional<SourcedValue> value) {
            if (value) found.push_back(std::move(*value));
        };
        if (auto value = args.cliParser->get(parameter)) add(SourcedValue{ConfigSource::COMMAND_LINE, {}, *value});
        add(fromFile(batch, parameter));
        if (id <= ParameterId::logFolder) {
            if (found.empty()) add(SourcedValue{ConfigSource::COMPUTED_PATH, {}, inner->getValue(parameter)});
            return found;
        }
        add(fromFile(settings, parameter));
        add(fromFile(config, parameter));
        if (auto value = defaults->get(parameter)) add(SourcedValue{ConfigSource::DEFAULT, {}, *value});
        return found;
    };

    for (const auto id : ParameterIds()) {
        const auto parameter = name(id);
        const auto& validator = parameterTable.at(id).validator;
        auto found = sourcesOf(id);
        const auto inForce = found.front();  // every parameter has a default or a computed path
        if (!validator(inForce.value)) {
            logWrongValue(*notes, parameter, inForce.value,
                          fmt::format("from {}: {}", sourceText(inForce), takes(id)));
            // "-tcpPort 8080": the value went to a word of its own.
            if (inForce.value.empty() && args.cliParser->hasFlag(parameter)) {
                notes->error(fmt::format("  A value is given as -{}=value (with '=', no blank)", parameter));
            }
            assembly.valid = false;
        }
        assembly.values.emplace(parameter, inForce.value);
        assembly.origins.emplace(parameter, inForce);
        found.erase(std::remove_if(found.begin(), found.end(),
                                   [&validator](const SourcedValue& value) { return !validator(value.value); }),
                    found.end());
        assembly.candidates.emplace(parameter, std::move(found));
    }
    if (assembly.valid) passOverClashingLogFiles(assembly, *notes);
    if (!assembly.valid) throw std::system_error(zef_server::make_error_code(ZefServerError::INVALID_ARGUMENTS));
    return std::make_shared<AssembledConfig>(std::move(assembly.values), std::move(assembly.candidates));
}

}  // namespace tarvel::zef_server::startup::config
