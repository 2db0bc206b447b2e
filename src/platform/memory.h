// How the C library's allocator gives memory back to the system.
#pragma once

namespace telvora::platform {

// Keeps the allocator to a couple of pools for the whole process. glibc would
// otherwise give each worker thread a pool of its own, and each pool keeps
// what the largest action run on that thread needed. Call once at start,
// before any thread. Nothing to do where the allocator has no such pools.
void LimitAllocatorPools();

// Returns the allocator's free memory to the system: after an action, whose
// rows and items are gone, the process shrinks back instead of keeping its
// peak. Thread-safe; takes a few milliseconds on a large heap.
void ReleaseFreeMemory();

}  // namespace telvora::platform
