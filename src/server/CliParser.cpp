/*
 * Sorts each argument into a positional, a -name=value option kept in a multimap, or a bare flag
 * kept in a multiset, using named for every one. get and hasFlag strip leading dashes from the
 * name they are asked for, so "x", "-x" and "--x" find the same key.
 */
#include "server/CliParser.h"

#include <locale>
#include <sstream>
#include <utility>

namespace tarvel::zef_server::startup {
namespace {

// As a stream reads a double: a valid number at the start is enough, "-5abc" included.
bool readsAsNumber(const std::string& argument) {
    std::istringstream stream(argument);
    // The classic locale keeps "." as the decimal point whatever the global locale is. A lone "-"
    // fails to read and so counts as a name.
    stream.imbue(std::locale::classic());
    double value = 0;
    stream >> value;
    return !stream.fail();
}

// A name made of dashes only stays whole.
std::string withoutLeadingDashes(const std::string& text) {
    const auto first = text.find_first_not_of('-');
    return first == std::string::npos ? text : text.substr(first);
}

}  // namespace

std::optional<CliParser::Named> CliParser::named(const std::string& argument) {
    if (argument.empty() || argument.front() != '-' || readsAsNumber(argument)) return std::nullopt;
    const auto name = withoutLeadingDashes(argument);
    const auto equals = name.find('=');
    if (equals == std::string::npos) return Named{name, std::nullopt};
    // Only the first "=" splits: "-a=b=c" gives name "a" and value "b=c", and "-a=" gives an empty
    // value.
    return Named{name.substr(0, equals), name.substr(equals + 1)};
}

CliParser::CliParser(int argc, const char* const* argv) {
    // A null entry becomes empty text, which named treats as positional.
    for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
    for (const auto& argument : arguments) {
        auto given = named(argument);
        if (!given) {
            positionals.push_back(argument);
        } else if (given->value) {
            options.emplace(std::move(given->name), std::move(*given->value));
        } else {
            flags.insert(std::move(given->name));
        }
    }
}

std::optional<std::string> CliParser::get(const std::string& name) const {
    const auto key = withoutLeadingDashes(name);
    const auto option = options.lower_bound(key);  // equal keys keep their order: the first given
    if (option != options.end() && option->first == key && !option->second.empty()) {
        // The value is cut at its first line feed: "8080\nx" gives "8080".
        return option->second.substr(0, option->second.find('\n'));
    }
    // An empty text lets the validator reject a bare flag as a missing value.
    if (flags.count(key) != 0) return std::string();
    return std::nullopt;
}

bool CliParser::hasFlag(const std::string& name) const { return flags.count(withoutLeadingDashes(name)) != 0; }

}  // namespace tarvel::zef_server::startup
