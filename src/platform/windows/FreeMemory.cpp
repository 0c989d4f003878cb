#include "platform/FreeMemory.h"

namespace tarvel::platform {

// The C runtime's heap gives large blocks back to the system when they are freed.
void returnFreeMemory() {}

void freeLargeBlocksAtOnce() {}

}  // namespace tarvel::platform
