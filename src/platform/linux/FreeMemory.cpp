#include "platform/FreeMemory.h"

#include <malloc.h>

namespace tarvel::platform {

void returnFreeMemory() { (void)::malloc_trim(0); }

}  // namespace tarvel::platform
