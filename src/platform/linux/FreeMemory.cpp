#include "platform/FreeMemory.h"

#include <malloc.h>

namespace tarvel::platform {

void returnFreeMemory() { (void)::malloc_trim(0); }

// Setting the threshold also ends glibc's raising of it.
void freeLargeBlocksAtOnce() { (void)::mallopt(M_MMAP_THRESHOLD, 1 << 20); }

}  // namespace tarvel::platform
