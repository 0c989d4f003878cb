#pragma once
// Memory that a large request used and the allocator kept.

namespace tarvel::platform {

/// Hands the allocator's free memory back to the system where the allocator keeps it (glibc
/// keeps freed blocks in its arenas, also after a request of tens of megabytes). Costs a walk
/// over the arenas: for after large requests only. Nothing to do on Windows.
void returnFreeMemory();

/// From here on a block of a megabyte or more gets pages of its own, which go back to the system
/// as soon as it is freed. glibc otherwise raises its threshold for that after each large free,
/// and the large blocks of the next request stay in its arenas: one 64 MiB request then held
/// tens of megabytes for good and peaked higher. Nothing to do on Windows.
void freeLargeBlocksAtOnce();

}  // namespace tarvel::platform
