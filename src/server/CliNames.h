#pragma once
// The names the command line knows (the parameters, the commands and the post commands), and
// what is said of an argument that names none of them. Such an argument is ignored, as before,
// but no longer without a word: a mistyped name (-tcpport=8001 for -tcpPort=8001) would leave the
// server serving with a default while its user believes otherwise.

#include <optional>
#include <string>
#include <vector>

#include "server/CliParser.h"

namespace tarvel::zef_server::startup {

/// Every parameter name in table order, then the command names, then the post-command names.
std::vector<std::string> knownCliNames();

/// The name of `known` nearest to `word`: one that differs only in case first; otherwise the one
/// fewest edits away (a character inserted, removed or changed, or two neighbours swapped; case
/// ignored), when it is close: at most 1 edit for a word of 3 to 5 characters, 2 for 6 to 10,
/// 3 for a longer one, none for a shorter one. Of equally near names, the first in `known`.
/// Nothing when none is close.
std::optional<std::string> nearestName(const std::string& word, const std::vector<std::string>& known);

/// One message per argument after the program's path that CliParser::named takes for a name
/// and that names no parameter or command: "Unknown parameter or command ignored: '<argument>'",
/// then "; did you mean -<name>?" (with "=<value>" when the argument has one) for the nearest
/// known name, or " (-h lists them)" when none is close.
std::vector<std::string> unknownNameWarnings(const CliParser& cliParser);

/// The same for the members of a file of parameters (the configuration file, a batch file),
/// whose names are parameters alone: one message per key that names none, "Unknown parameter
/// ignored: '<key>' in <where>", then "; did you mean '<name>'?" for the nearest parameter name,
/// or " (-h lists them)" when none is close. `where` names the file ("the batch file '<path>'").
std::vector<std::string> unknownKeyWarnings(const std::vector<std::string>& keys, const std::string& where);

}  // namespace tarvel::zef_server::startup
