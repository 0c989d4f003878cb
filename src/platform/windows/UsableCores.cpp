#include "platform/UsableCores.h"

#include <windows.h>

#include <bitset>
#include <thread>

namespace tarvel::platform {

// The mask covers the process's processor group (64 at most); with more groups it is the first.
std::size_t usableCores() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
        return std::bitset<sizeof(DWORD_PTR) * 8>(process).count();
    }
    const auto machine = std::thread::hardware_concurrency();
    return machine == 0 ? 1 : machine;
}

}  // namespace tarvel::platform
