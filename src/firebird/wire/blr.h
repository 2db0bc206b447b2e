// The frame of a message description in BLR, shared by the input and the
// output messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "firebird/wire/statement_protocol.h"

namespace telvora::firebird::wire {

// A little-endian 16-bit word of BLR.
inline void BlrWord(std::vector<uint8_t>& blr, int32_t value) {
  blr.push_back(uint8_t(value & 0xFF));
  blr.push_back(uint8_t((value >> 8) & 0xFF));
}

// Message 0 of `values` values, each followed by its null indicator; the
// caller appends each value's type, then its indicator (blr_short 0), then
// BlrMessageEnd.
inline std::vector<uint8_t> BlrMessageStart(std::size_t values) {
  std::vector<uint8_t> blr = {kBlrVersion5, kBlrBegin, kBlrMessage, 0};
  BlrWord(blr, int32_t(values * 2));
  return blr;
}

inline void BlrNullIndicator(std::vector<uint8_t>& blr) { blr.insert(blr.end(), {kBlrShort, 0}); }

inline void BlrMessageEnd(std::vector<uint8_t>& blr) { blr.insert(blr.end(), {kBlrEnd, kBlrEoc}); }

}  // namespace telvora::firebird::wire
