#include <malloc.h>

#include "platform/memory.h"

namespace telvora::platform {

// The C runtime allocates from one heap for every thread.
void LimitAllocatorPools() {}

void ReleaseFreeMemory() { (void)::_heapmin(); }

}  // namespace telvora::platform
