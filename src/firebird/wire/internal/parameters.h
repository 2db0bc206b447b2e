// The input message of a statement's text parameters: each a VARCHAR in
// UTF8 of exactly its own length. Pure steps, no I/O.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "firebird/wire/features.h"
#include "firebird/wire/xdr.h"

namespace telvora::firebird::wire {

// The BLR of the message, each parameter with its null indicator.
std::vector<uint8_t> TextParametersBlr(std::span<const std::string_view> texts);
// Its values as the protocol sends them: from 13 on a bitmap of NULLs (none)
// first, then the texts; before, each text followed by its indicator.
void WriteTextParameters(XdrOut& out, std::span<const std::string_view> texts, const ProtocolFeatures& features);

}  // namespace telvora::firebird::wire
