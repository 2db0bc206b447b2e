// Standard Base64 (RFC 4648 alphabet, padded, on one line).
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace telvora::core {

std::string Base64Encode(std::string_view bytes);
// Decodes padded standard Base64. Carriage returns and line feeds are skipped
// wherever they stand; any other byte outside the alphabet, or misplaced
// padding, fails with "illegal base64 data at input byte N".
[[nodiscard]] Result<std::string> Base64Decode(std::string_view text);

}  // namespace telvora::core
