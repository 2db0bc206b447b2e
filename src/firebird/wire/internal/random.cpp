#include "firebird/wire/internal/random.h"

#include <cstring>
#include <exception>
#include <random>
#include <string>

namespace telvora::firebird::wire {

namespace {

std::random_device OpenDevice() {
  try {
    return std::random_device("getentropy");
  } catch (const std::exception&) {
    return std::random_device("rand_s");
  }
}

}  // namespace

core::Status RandomBytes(std::span<uint8_t> out) {
  try {
    // Named tokens, since libstdc++'s default prefers the CPU's RDSEED: glibc's
    // getentropy (the getrandom call) on Linux, rand_s with mingw-w64; each
    // standard library refuses the other's token.
    std::random_device device = OpenDevice();
    std::size_t i = 0;
    while (i < out.size()) {
      auto word = static_cast<uint32_t>(device());
      for (int b = 0; b < 4 && i < out.size(); ++b, ++i) out[i] = uint8_t(word >> (8 * b));
    }
    return {};
  } catch (const std::exception& e) {
    std::memset(out.data(), 0, out.size());
    return core::Fail(std::string("Source aléatoire du système indisponible: ") + e.what());
  }
}

}  // namespace telvora::firebird::wire
