#include "platform/ThreadPriority.h"

#include <pthread.h>
#include <sched.h>

namespace tarvel::platform {

// SCHED_FIFO at 10: above every ordinary thread, below the system's own real-time threads.
// Allowed to root or with CAP_SYS_NICE or an RLIMIT_RTPRIO of 10 or more; refused (EPERM)
// otherwise. The kernel keeps a share of each second for ordinary threads whatever runs.
bool raiseTimingPriority() {
    sched_param priority{};
    priority.sched_priority = 10;
    return ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority) == 0;
}

}  // namespace tarvel::platform
