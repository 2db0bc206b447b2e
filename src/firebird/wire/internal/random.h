// Random bytes for keys, from the system's secure source.
#pragma once

#include <cstdint>
#include <span>

#include "core/error.h"

namespace telvora::firebird::wire {

// Fills `out` from the system's cryptographic source (getentropy, that is
// getrandom, on Linux; rand_s, that is RtlGenRandom, on Windows). Fails,
// leaving `out` zeroed, when the source is unavailable. Safe to call from
// any thread.
[[nodiscard]] core::Status RandomBytes(std::span<uint8_t> out);

}  // namespace telvora::firebird::wire
