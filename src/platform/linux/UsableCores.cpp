#include "platform/UsableCores.h"

#include <sched.h>

#include <thread>

namespace tarvel::platform {

std::size_t usableCores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (::sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0) {
        return static_cast<std::size_t>(CPU_COUNT(&cores));
    }
    // More cores than the set holds (over 1,024): the machine's count is as good a guess.
    const auto machine = std::thread::hardware_concurrency();
    return machine == 0 ? 1 : machine;
}

}  // namespace tarvel::platform
