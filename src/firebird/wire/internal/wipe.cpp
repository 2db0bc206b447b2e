/*
 * Zeroes a caller's buffer through a volatile pointer, one byte at a time.
 */
#include "firebird/wire/internal/wipe.h"

namespace telvora::firebird::wire {

void Wipe(std::span<std::byte> bytes) {
  volatile std::byte* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = std::byte{0};
}

}  // namespace telvora::firebird::wire
