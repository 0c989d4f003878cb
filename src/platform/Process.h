#pragma once
// The process facts the server core needs from the operating system.

#include <optional>
#include <string>
#include <vector>

namespace tarvel::platform {

/// Full path of the running executable, UTF-8; empty when the system cannot tell it.
std::string executablePath();

/// Root folder for machine-wide program data, UTF-8 ("ProgramData" on Windows); nothing when
/// the environment names none.
std::optional<std::string> programDataRoot();

/// The process arguments as UTF-8 texts, the program's path first, from what the entry point
/// received (on Linux they are UTF-8 already).
std::vector<std::string> utf8Arguments(int argc, const char* const* argv);

}  // namespace tarvel::platform
