#pragma once
// A thread whose timers must be kept on a busy machine: the HART data link's.

namespace tarvel::platform {

/// Asks the system to run the calling thread ahead of other programs' ordinary threads (Linux:
/// real-time at a low priority; Windows: the top of the ordinary range), so that a timer's
/// expiry waits for no other program. Best effort: false where the process may not, and the
/// thread then runs on as before.
bool raiseTimingPriority();

}  // namespace tarvel::platform
