#include "platform/ThreadPriority.h"

#include <windows.h>

namespace tarvel::platform {

// The top of the ordinary range (15 in a process of normal class): ahead of every other
// program's ordinary threads, and allowed to any process.
bool raiseTimingPriority() { return ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != 0; }

}  // namespace tarvel::platform
