#pragma once
// Ctrl+C, termination requests and (Linux) a closed terminal's hang-up. A signal handler may do
// almost nothing safely (no logging, no locks), so the handler only hands the signal to a watcher
// thread, which calls back in an ordinary context. The handler is one-shot: the first interrupt
// returns Ctrl+C and termination to their default handling, so a second one ends the process at
// once; a second hang-up, which a closed terminal's shell sends on, changes nothing.

#include <functional>

namespace tarvel::platform {

/// Starts the watcher thread, which calls `onInterrupt` with the signal number once per handled
/// interrupt, and (Linux) ignores broken pipes and writes past a file size limit (which then fail
/// with an error), and notes whether hang-ups were ignored from the start (nohup), which they
/// then stay. Once, at process entry; the handler is not armed yet.
void startInterruptWatcher(std::function<void(int signal)> onInterrupt);

/// Disarms the handler, then stops and joins the watcher; before the process entry returns.
void stopInterruptWatcher();

/// Handles the next Ctrl+C (SIGINT), termination request (SIGTERM; on Windows only raise() makes
/// one) or hang-up (SIGHUP, Linux).
void armInterruptHandler();

/// All back to their handling before: the process ends.
void disarmInterruptHandler();

}  // namespace tarvel::platform
