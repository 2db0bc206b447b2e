// Byte and hex helpers for the wire tests, and the information replies
// that a server writes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "firebird/wire/statement_protocol.h"

namespace telvora::firebird::wire {

inline std::vector<uint8_t> Bytes(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Lower-case hex of `bytes`.
inline std::string Hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// The bytes of hex text (either case; spaces ignored); the text must be well formed.
inline std::vector<uint8_t> FromHex(std::string_view hex) {
  auto nibble = [](char c) -> uint8_t {
    if (c >= '0' && c <= '9') return uint8_t(c - '0');
    if (c >= 'a' && c <= 'f') return uint8_t(c - 'a' + 10);
    return uint8_t(c - 'A' + 10);
  };
  std::vector<uint8_t> out;
  int high = -1;
  for (char c : hex) {
    if (c == ' ' || c == '\n') continue;
    if (high < 0) {
      high = nibble(c);
    } else {
      out.push_back(uint8_t(high << 4 | nibble(c)));
      high = -1;
    }
  }
  return out;
}

// An information reply built item by item, as the server writes it.
class InfoReply {
 public:
  InfoReply& Tag(uint8_t tag) {
    bytes_.push_back(tag);
    return *this;
  }
  InfoReply& Number(uint8_t tag, int32_t value) {
    bytes_.insert(bytes_.end(), {tag, 4, 0});
    for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(uint32_t(value) >> (8 * i)));
    return *this;
  }
  InfoReply& Text(uint8_t tag, std::string_view text) {
    bytes_.insert(bytes_.end(), {tag, uint8_t(text.size()), uint8_t(text.size() >> 8)});
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  InfoReply& Var(int32_t index, int32_t type, int32_t sub_type, int32_t scale, int32_t length,
                 std::string_view name) {
    return Number(kInfoSqlSqldaSeq, index)
        .Number(kInfoSqlType, type)
        .Number(kInfoSqlSubType, sub_type)
        .Number(kInfoSqlScale, scale)
        .Number(kInfoSqlLength, length)
        .Text(kInfoSqlField, name)
        .Text(kInfoSqlRelation, "PRODUIT")
        .Text(kInfoSqlAlias, name)
        .Tag(kInfoSqlDescribeEnd);
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace telvora::firebird::wire
