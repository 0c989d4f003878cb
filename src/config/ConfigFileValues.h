#pragma once
// What the configuration takes from the files that callers can write: the configuration file and
// the settings section "ZefServer/Config" (through "writeSettings"). There, a parameter's value
// is text that passes the parameter's check, and the two log file names are plain names inside
// `logFolder`: whoever may write settings must not choose where the server writes its logs. The
// batch file and the command line, given by whoever starts the server, may name any path.

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace tarvel::zef_server::startup::config {

/// The settings section that holds configuration.
extern const char* const kConfigSection;

/// The longest file name the file systems take, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

/// A file name alone that every platform takes as a file: a non-empty name without any folder
/// or root part, neither "." nor "..", at most kMaxFileNameBytes, without control characters or
/// ':' (a stream on Windows), and not the name of a Windows device ("con", "nul", "aux", "prn",
/// "com1"-"com9", "lpt1"-"lpt9", with any extension).
bool isFileName(const std::string& text);

/// True when the parameter names a log file, whose value from those files is a file name alone.
bool isLogFileName(const std::string& name);

/// Whether those files may hold `value` under the member `name`: anything when `name` is not a
/// parameter; otherwise text that passes the parameter's check (and isFileName for a log file).
bool isAcceptedFromFile(const std::string& name, const nlohmann::json& value);

/// Whether writing `value` to the settings section `section` ("" the whole document) leaves
/// kConfigSection an object (or nothing) holding only what isAcceptedFromFile accepts, and
/// reachable by later writes. Writes elsewhere, and section names that are no JSON pointer (the
/// store refuses them), are not its concern: true.
bool keepsConfigAcceptable(const std::string& section, const nlohmann::json& value);

}  // namespace tarvel::zef_server::startup::config
