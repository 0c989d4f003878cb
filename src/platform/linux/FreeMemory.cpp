#include "platform/FreeMemory.h"

#include <malloc.h>

// Under a sanitizer its own allocator takes glibc's place, so glibc's arenas are never set up:
// the first trims, from two threads at once, walked an arena still being set up and crashed.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZEF_GLIBC_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZEF_GLIBC_ALLOCATOR 0
#endif
#endif
#ifndef ZEF_GLIBC_ALLOCATOR
#define ZEF_GLIBC_ALLOCATOR 1
#endif

namespace tarvel::platform {

void returnFreeMemory() {
    if constexpr (ZEF_GLIBC_ALLOCATOR) (void)::malloc_trim(0);
}

// Setting the threshold also ends glibc's raising of it.
void freeLargeBlocksAtOnce() {
    if constexpr (ZEF_GLIBC_ALLOCATOR) (void)::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

}  // namespace tarvel::platform
