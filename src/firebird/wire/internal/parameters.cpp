/*
 * Describes a list of texts as a BLR message and writes their values in the same order, so both
 * functions need the same list.
 */
#include "firebird/wire/internal/parameters.h"

#include "firebird/wire/blr.h"

namespace telvora::firebird::wire {
namespace {

std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::vector<uint8_t> TextParametersBlr(std::span<const std::string_view> texts) {
  // The header counts two fields per text, value and indicator: two texts are announced as 4.
  std::vector<uint8_t> blr = BlrMessageStart(texts.size());
  for (std::string_view text : texts) {
    blr.push_back(kBlrVarying2);
    BlrWord(blr, kCharsetUtf8);
    BlrWord(blr, int32_t(text.size()));
    BlrNullIndicator(blr);
  }
  BlrMessageEnd(blr);
  return blr;
}

void WriteTextParameters(XdrOut& out, std::span<const std::string_view> texts, const ProtocolFeatures& features) {
  if (features.null_bitmap) {
    // One bit per text, rounded up: nine texts take (9 + 7) / 8 = 2 bytes.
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
