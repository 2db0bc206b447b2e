/*
 * Turns bytes into padded Base64 text and back, reporting the offset of the first bad input byte.
 * Encoding works on three-byte groups with a separate tail; decoding gathers four characters into
 * a 24-bit quantum, using a reverse table computed at compile time from the same alphabet the
 * encoder indexes.
 */
#include "core/base64.h"

#include <array>
#include <cstdint>

namespace telvora::core {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> table{};
  // -1 marks bytes outside the alphabet; zero could not, being the value of 'A'.
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = int8_t(i);
  return table;
}
constexpr auto kDecode = MakeDecodeTable();

std::unexpected<Error> Illegal(std::size_t at) {
  return Fail("illegal base64 data at input byte " + std::to_string(at));
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The uint8_t step matters: a negative char would sign-extend and set bits of its neighbours.
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                 uint8_t(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  if (std::size_t rest = bytes.size() - i) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[v >> 12 & 63];
    out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t quantum = 0;
  int filled = 0;   // characters of the current quantum, padding included
  int padding = 0;  // "=" seen in the current quantum
  bool finished = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (finished) return Illegal(i);
    if (c == '=') {
      // Padding may only fill the third and fourth places.
      if (filled < 2) return Illegal(i);
      ++padding;
      ++filled;
      quantum <<= 6;
    } else {
      int8_t d = kDecode[static_cast<unsigned char>(c)];
      if (d < 0 || padding > 0) return Illegal(i);
      quantum = quantum << 6 | uint32_t(d);
      ++filled;
    }
    if (filled == 4) {
      out += char(quantum >> 16);
      // One "=" leaves two bytes in the quantum, two leave one, so "YWI=" yields "ab".
      if (padding < 2) out += char(quantum >> 8 & 0xFF);
      if (padding < 1) out += char(quantum & 0xFF);
      finished = padding > 0;
      quantum = 0;
      filled = 0;
    }
  }
  // Leftover characters mean the text broke off, so "YWI" reports offset 3, one past its end.
  if (filled != 0) return Illegal(text.size());
  return out;
}

}  // namespace telvora::core
