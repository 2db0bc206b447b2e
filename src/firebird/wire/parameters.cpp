/*
 * Describes a statement's text parameters in BLR and writes their values. Both functions go
 * through `texts` in order, so they must be given the same list for the values to match their
 * description.
 */
#include "firebird/wire/parameters.h"

#include "firebird/wire/statement_protocol.h"

namespace telvora::firebird::wire {
namespace {

// Low byte first, 16 bits kept: 300 goes out as 0x2C 0x01.
void Word(std::vector<uint8_t>& blr, int32_t value) {
  blr.push_back(uint8_t(value & 0xFF));
  blr.push_back(uint8_t((value >> 8) & 0xFF));
}

std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::vector<uint8_t> TextParametersBlr(std::span<const std::string_view> texts) {
  std::vector<uint8_t> blr = {kBlrVersion5, kBlrBegin, kBlrMessage, 0};
  // Two fields per parameter, the text and its null indicator: 3 texts count 6.
  Word(blr, int32_t(texts.size() * 2));
  for (std::string_view text : texts) {
    blr.push_back(kBlrVarying2);
    Word(blr, kCharsetUtf8);
    Word(blr, int32_t(text.size()));
    blr.insert(blr.end(), {kBlrShort, 0});
  }
  blr.insert(blr.end(), {kBlrEnd, kBlrEoc});
  return blr;
}

void WriteTextParameters(XdrOut& out, std::span<const std::string_view> texts, const ProtocolFeatures& features) {
  if (features.null_bitmap) {
    // One bit per parameter in whole bytes: 9 texts take 2.
    const std::vector<uint8_t> no_nulls((texts.size() + 7) / 8, 0);
    out.Fixed(no_nulls);
    for (std::string_view text : texts) out.Bytes(AsBytes(text));  // the length word, the bytes, padding
  } else {
    for (std::string_view text : texts) {
      out.Bytes(AsBytes(text));
      out.Int32(0);  // not null
    }
  }
}

}  // namespace telvora::firebird::wire
