// Overwriting secrets before their memory is released.
#pragma once

#include <cstddef>
#include <span>

namespace telvora::firebird::wire {

// Sets every byte of `bytes` to zero in a way the compiler may not drop as a
// dead store.
void Wipe(std::span<std::byte> bytes);

}  // namespace telvora::firebird::wire
