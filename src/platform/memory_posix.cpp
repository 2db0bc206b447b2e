#include <malloc.h>

#include "platform/memory.h"

#if defined(__SANITIZE_ADDRESS__)
#define TELVORA_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TELVORA_OWN_ALLOCATOR 1
#endif
#endif

namespace telvora::platform {

// One pool for the I/O thread, one shared by the workers: they contend only
// while allocating, and actions spend their time waiting on the network.
void LimitAllocatorPools() { ::mallopt(M_ARENA_MAX, 2); }

void ReleaseFreeMemory() {
  // Under the address sanitizer glibc's pools hold nothing, and trimming them
  // from several workers at once raced their lazy set-up (crashes in tests).
#ifndef TELVORA_OWN_ALLOCATOR
  ::malloc_trim(0);
#endif
}

}  // namespace telvora::platform
