#pragma once
// How much of the machine the process may run on.

#include <cstddef>

namespace tarvel::platform {

/// The cores the process may run on (its affinity: taskset, a container's cpuset, a job object),
/// at least 1; the machine's whole count says nothing of those: loops beyond them share cores.
std::size_t usableCores();

}  // namespace tarvel::platform
