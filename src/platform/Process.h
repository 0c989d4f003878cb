#pragma once
// The process facts the server core needs from the operating system.

#include <optional>
#include <string>

namespace tarvel::platform {

/// The running process's id, as the system's tools show it.
unsigned long processId();

/// Full path of the running executable, UTF-8; empty when the system cannot tell it.
std::string executablePath();

/// Root folder for machine-wide program data, UTF-8 ("ProgramData" on Windows; on Linux then
/// XDG_DATA_HOME, unless relative, or HOME's .local/share); nothing when the environment names
/// none (an empty value names none).
std::optional<std::string> programDataRoot();
/// The environment variables programDataRoot looks at, for a message: "ProgramData, ... or ...".
const char* programDataRootVariables();

/// Whether make started the process (MAKELEVEL, which make puts in its commands' environment, is
/// set and not empty): its command line is then the makefile's, and arguments go through make.
bool startedByMake();

}  // namespace tarvel::platform
