#pragma once
// Memory that a large request used and the allocator kept.

namespace tarvel::platform {

/// Hands the allocator's free memory back to the system where the allocator keeps it (glibc
/// keeps freed blocks in its arenas, also after a request of tens of megabytes). Costs a walk
/// over the arenas: for after large requests only. Nothing to do on Windows.
void returnFreeMemory();

}  // namespace tarvel::platform
