#pragma once
// Ctrl+C, termination requests and (Linux) a closed terminal's hang-up. A signal handler may do
// almost nothing safely (no logging, no locks), so the handler only hands the signal to a watcher
// thread, which calls back in an ordinary context. The handler is one-shot: the first interrupt
// returns Ctrl+C and termination to their default handling, so a second one ends the process at
// once; a second hang-up, which a closed terminal's shell sends on, is handed on again as the
// same request.
//
// Two spans: a termination request or a hang-up is a stop that a service manager or a closed
// terminal asks for whatever the program is doing, so it is handled from armStopRequests until
// disarmInterrupts; Ctrl+C is handled only between armInterruptHandler and
// disarmInterruptHandler, and has its default handling outside.

#include <functional>
#include <string>

namespace tarvel::platform {

/// Starts the watcher thread, which calls `onInterrupt` with the signal number once per handled
/// interrupt, and (Linux) ignores broken pipes and writes past a file size limit (which then fail
/// with an error), and notes whether hang-ups were ignored from the start (nohup), which they
/// then stay. Once, at process entry; no handler is armed yet.
void startInterruptWatcher(std::function<void(int signal)> onInterrupt);

/// Disarms every handler, then stops and joins the watcher; before the process entry returns.
void stopInterruptWatcher();

/// Handles the next termination request (SIGTERM; on Windows only raise() makes one) or hang-up
/// (SIGHUP, Linux) until disarmInterrupts. Ctrl+C keeps its handling.
void armStopRequests();

/// Handles the next Ctrl+C (SIGINT) as well, and arms the stop requests again.
void armInterruptHandler();

/// Ctrl+C back to its default handling; the stop requests stay as they are.
void disarmInterruptHandler();

/// All back to their handling before: an interrupt ends the process.
void disarmInterrupts();

/// True for the signals that ask for a stop whatever the program is doing (a termination request,
/// a hang-up), false for Ctrl+C, the user's interrupt at the console.
bool isStopRequest(int signal);

/// "SIGINT", "SIGTERM", "SIGHUP" (Linux); "signal <number>" for any other.
std::string signalName(int signal);

}  // namespace tarvel::platform
