/*
 * Gathers the names the command line and parameter files accept, and builds a warning for each
 * argument or file key that names none, with the nearest known name as a suggestion. Both warning
 * functions go through nearestName, which tries a case-insensitive match first and then the
 * smallest edit distance that closeEnough allows for the word's length. Command-line arguments are
 * checked against every name, file keys against parameter names only. Nothing is kept between
 * calls: the tables are read anew each time.
 */
#include "server/CliNames.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

#include <fmt/format.h>

#include "config/ConfigParameters.h"
#include "server/CliCommands.h"

namespace tarvel::zef_server::startup {
namespace {

std::string lowerCase(std::string text) {
    // The cast to unsigned char keeps std::tolower's argument in range for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Edits from one text to the other, a swap of two neighbours counting one (restricted
// Damerau-Levenshtein, as typing slips are counted).
std::size_t editDistance(const std::string& a, const std::string& b) {
    // d[i][j] holds the distance between the first i characters of a and the first j of b, and row
    // and column 0 hold the distance to empty text.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t changed = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + changed});
            // Two swapped neighbours cost one: for "tpc" and "tcp", d[3][3] becomes d[1][1] + 1 =
            // 1, where plain insert, remove and change would give 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// How many edits still make a slip of a word of this length rather than another word.
std::size_t closeEnough(std::size_t length) {
    if (length < 3) return 0;
    if (length <= 5) return 1;
    if (length <= 10) return 2;
    return 3;
}

}  // namespace

// On equal distance nearestName keeps the earlier name, so a parameter wins over a command.
std::vector<std::string> knownCliNames() {
    std::vector<std::string> names;
    for (const auto id : config::ParameterIds()) names.push_back(config::parameterTable.at(id).name);
    for (const auto id : CliCommandIds()) names.push_back(cliCommandTable.at(id).name);
    for (const auto id : CliPostCommandIds()) names.push_back(cliPostCommandTable.at(id).name);
    return names;
}

std::optional<std::string> nearestName(const std::string& word, const std::vector<std::string>& known) {
    const auto lower = lowerCase(word);
    for (const auto& name : known) {
        if (lowerCase(name) == lower) return name;
    }
    std::optional<std::string> nearest;
    // The limit is taken from the word's length, not the candidate's. Starting one above it with a
    // strict "<" keeps only close names and the first of equals. For a word of 2 characters, best
    // is 1, so only distance 0 could count, and the case pass above has already found that.
    std::size_t best = closeEnough(word.size()) + 1;
    for (const auto& name : known) {
        const auto distance = editDistance(lower, lowerCase(name));
        if (distance < best) {
            best = distance;
            nearest = name;
        }
    }
    return nearest;
}

std::vector<std::string> unknownNameWarnings(const CliParser& cliParser) {
    const auto known = knownCliNames();
    std::vector<std::string> warnings;
    const auto& arguments = cliParser.getArguments();
    // Index 0, the program's path, is skipped.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const auto given = CliParser::named(arguments[i]);
        // Positionals are skipped, and the comparison is case-sensitive, so "-tcpport=8001" is
        // warned and gets "-tcpPort=8001" suggested.
        if (!given || std::find(known.begin(), known.end(), given->name) != known.end()) continue;
        auto warning = fmt::format("Unknown parameter or command ignored: '{}'", arguments[i]);
        if (const auto nearest = nearestName(given->name, known)) {
            warning += fmt::format("; did you mean -{}{}?", *nearest, given->value ? "=" + *given->value : "");
        } else {
            warning += " (-h lists them)";
        }
        warnings.push_back(std::move(warning));
    }
    return warnings;
}

std::vector<std::string> unknownKeyWarnings(const std::vector<std::string>& keys, const std::string& where) {
    std::vector<std::string> parameters;
    // File keys are compared with parameter names only, since a file gives no commands.
    for (const auto id : config::ParameterIds()) parameters.push_back(config::parameterTable.at(id).name);
    std::vector<std::string> warnings;
    for (const auto& key : keys) {
        if (std::find(parameters.begin(), parameters.end(), key) != parameters.end()) continue;
        auto warning = fmt::format("Unknown parameter ignored: '{}' in {}", key, where);
        if (const auto nearest = nearestName(key, parameters)) {
            warning += fmt::format("; did you mean '{}'?", *nearest);
        } else {
            warning += " (-h lists them)";
        }
        warnings.push_back(std::move(warning));
    }
    return warnings;
}

}  // namespace tarvel::zef_server::startup
