#pragma once
// The process entry is the platform's: main on Linux, whose arguments are UTF-8 already, and
// wmain on Windows, whose UTF-16 arguments it converts and where it first switches the console
// output to UTF-8 (code page 65001). Either then calls the program's own entry below. Only the
// executable links the entry (target zef_entry); test programs bring their own main.

namespace tarvel::platform {

/// Defined by the executable: the program, given its arguments as UTF-8 texts, the program's
/// path first. Its result is the process exit code.
int programEntry(int argc, const char* const* argv);

}  // namespace tarvel::platform
