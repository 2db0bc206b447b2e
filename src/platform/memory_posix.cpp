#include <malloc.h>

#include "platform/memory.h"

namespace telvora::platform {

// One pool for the I/O thread, one shared by the workers: they contend only
// while allocating, and actions spend their time waiting on the network.
void LimitAllocatorPools() { ::mallopt(M_ARENA_MAX, 2); }

void ReleaseFreeMemory() { ::malloc_trim(0); }

}  // namespace telvora::platform
